// Who the loopback front end serves, over plain connections: processes of our
// own user only; another user's connection is closed without an answer. And
// what it holds for a page: answers of any size, not the output of a page
// that reads nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/loopback.hpp"
#include "desktop/permissions.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "support/authority.hpp"
#include "support/loopback_http.hpp"
#include "support/page_client.hpp"
#include "support/other_user.hpp"
#include "support/store_fixture.hpp"

namespace {

// A front end with no files, on any free port; its handler takes no call unless given.
Result<desktop::LoopbackFrontEnd> start_front_end(const desktop::AppHandle& app,
                                                  desktop::InvokeHandler handler = [](const desktop::AppHandle&,
                                                                                      desktop::Invoke&) { return false; }) {
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span<const base::EmbeddedFile>{}));
    auto authority = testsupport::main_window_authority();
    return desktop::LoopbackFrontEnd::start(app, std::move(handler), assets, authority, 0);
}

// Whether the work that the runtime's blocking pool had queued or running ended within `limit`: one task
// a thread is queued behind it, and each holds its thread until all of them hold theirs.
bool blocking_work_ended(std::chrono::milliseconds limit) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t in = 0;
        bool open = false;
    };
    constexpr auto threads = desktop::Runtime::GLOBAL_BLOCKING_THREADS;
    auto gate = std::make_shared<Gate>();
    for (std::size_t i = 0; i < threads; ++i) {
        boost::asio::post(desktop::runtime().blocking_pool(), [gate] {
            std::unique_lock lock(gate->mutex);
            ++gate->in;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
        });
    }
    std::unique_lock lock(gate->mutex);
    const bool ended = gate->changed.wait_for(lock, limit, [&] { return gate->in == threads; });
    gate->open = true;
    gate->changed.notify_all();
    return ended;
}

// The commands over a real store whose profiles carry notes of `notes_bytes` each.
struct ListsFrontEnd {
    testsupport::TestStore db;
    desktop::AppHandle app;
    std::optional<desktop::LoopbackFrontEnd> front;

    ListsFrontEnd(int rows, std::size_t notes_bytes) {
        for (int i = 0; i < rows; ++i) {
            store::profile::ProfileInput in;
            in.name = "notes " + std::to_string(i);
            in.notes = std::string(notes_bytes, static_cast<char>('a' + i));
            EXPECT_TRUE(db.store.create(in));
        }
        app.manage(db.store);
        auto started = start_front_end(app, commands::invoke_handler);
        EXPECT_TRUE(started) << started.error().text();
        if (started) front = std::move(*started);
    }
    ~ListsFrontEnd() {
        using namespace std::chrono_literals;
        if (front) front->stop();
        // The calls of a page that was cut off go on reading the store: the test waits for them, or the
        // process would end (and tear down the crypto library) under them. A second look takes a call
        // handed on just as the page's channel closed.
        EXPECT_TRUE(blocking_work_ended(30s));
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(blocking_work_ended(30s));
    }
};

TEST(LoopbackFrontEnd, OnlyProcessesOfOurOwnUserAreAnswered) {
    desktop::AppHandle app;
    auto front = start_front_end(app);
    ASSERT_TRUE(front) << front.error().text();
    const auto port = front->port();
    logging::Capture logs;

    struct Case {
        bool other_user;
        std::string request;
        std::string answer_starts;  // empty: no answer at all
        std::string_view why;
    };
    const auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string token = front->url().substr(front->url().find('?'));
    const Case cases[] = {
        {false, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 403", "ours, without the token"},
        {true, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "", "another user, without the token"},
        {true, "GET /" + token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "",
         "another user who read the printed address"},
        {false, "GET /" + token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 303",
         "ours, with the token it still holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string received;
        if (c.other_user) {
            auto answer = testsupport::request_as_other_user(port, c.request);
            ASSERT_TRUE(answer.switched) << "cannot run a process as the user nobody (needs root)";
            EXPECT_TRUE(answer.closed);
            received = answer.received;
        } else {
            testsupport::LoopbackHttp client(port);
            ASSERT_TRUE(client.send_raw(c.request));
            auto answer = client.read_answer();
            ASSERT_TRUE(answer);
            received = "HTTP/1.1 " + std::to_string(answer->status);
        }
        EXPECT_TRUE(received.starts_with(c.answer_starts)) << received;
        if (c.answer_starts.empty()) EXPECT_EQ(received, "");
    }
    EXPECT_EQ(logs.matching("connection from another user refused").size(), 1u) << "once per user";
    front->stop();
}

TEST(LoopbackFrontEnd, OpenSessionsEndWhenItStops) {
    using namespace std::chrono_literals;
    desktop::AppHandle app;
    auto front = start_front_end(app);
    ASSERT_TRUE(front) << front.error().text();
    testsupport::PageClient page(front->url());
    testsupport::LoopbackHttp kept(front->port());
    auto answer = kept.request("GET", "/missing");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403) << "answered, and kept alive";

    front->stop();
    EXPECT_TRUE(page.ended_within(10s)) << "the page's IPC socket";
    EXPECT_TRUE(kept.closed_within(10s)) << "a kept-alive connection";
}

// Two rows of 40 MiB notes: each answer is past the limit of what a page's
// socket holds unsent, asked twice back to back, and both arrive whole.
TEST(LoopbackFrontEnd, AnAnswerPastTheQueueLimitReachesThePage) {
    constexpr std::size_t NOTES = 40u << 20;
    ListsFrontEnd lists(2, NOTES);
    ASSERT_TRUE(lists.front);
    logging::Capture logs;
    testsupport::PageClient page(lists.front->url());
    const int first = page.send("profiles_list", nlohmann::json::object());
    const int second = page.send("profiles_list", nlohmann::json::object());
    for (const int id : {first, second}) {
        SCOPED_TRACE(id);
        nlohmann::json answer;
        ASSERT_NO_THROW(answer = page.wait(id)) << "the page's socket was closed";
        ASSERT_EQ(answer["ok"], true);
        ASSERT_EQ(answer["value"].size(), 2u);
        for (const auto& row : answer["value"]) EXPECT_EQ(row["notes"].get_ref<const std::string&>().size(), NOTES);
    }
    EXPECT_TRUE(logs.matching("page connection closed").empty());
}

// A page that sends calls and reads none of the answers is still cut off.
TEST(LoopbackFrontEnd, APageThatReadsNothingIsCutOff) {
    using namespace std::chrono_literals;
    ListsFrontEnd lists(1, 4u << 20);
    ASSERT_TRUE(lists.front);
    logging::Capture logs;
    testsupport::PageClient page(lists.front->url());
    auto cut = [&] { return !logs.matching("page connection closed: too much queued for it unsent").empty(); };
    // 400 MiB of answers at most; the cut comes past 64 MiB and what the socket's buffers take.
    for (int i = 0; i < 100 && !cut(); ++i) {
        try {
            page.send("profiles_list", nlohmann::json::object());
        } catch (const std::exception&) {
            break;  // already closed
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!cut() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(cut());
    EXPECT_TRUE(page.ended_within(30s));
}

}  // namespace
