// Who the loopback front end serves, over plain connections: processes of our
// own user only; another user's connection is closed without an answer. And
// what it holds for a page: answers of any size, not the output of a page
// that reads nothing.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/ipc.hpp"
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
                                                                                      desktop::Invoke&) { return false; },
                                                  desktop::PageLimits limits = {}) {
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span<const base::EmbeddedFile>{}));
    auto authority = testsupport::main_window_authority();
    return desktop::LoopbackFrontEnd::start(app, std::move(handler), assets, authority, 0, limits);
}

// Commands of a page under test: "text" answers a text of `bytes` characters, "echo" its arguments,
// "size" the length of its argument `text`. Counts the answers given to "text".
struct SizedAnswers {
    struct Counts {
        std::mutex mutex;
        std::condition_variable changed;
        int texts = 0;
        int calls = 0;
    };
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();

    desktop::InvokeHandler handler() const {
        return [counts = counts](const desktop::AppHandle&, desktop::Invoke& call) {
            const auto* args = std::get_if<base::json::Document>(&call.body);
            if (!args) return false;
            {
                std::lock_guard lock(counts->mutex);
                ++counts->calls;
            }
            if (call.command == "text") {
                const auto bytes = args->value.value("bytes", std::size_t{0});
                std::string text;
                // Room for the answer's wrapping, so that it is not copied again.
                text.reserve(bytes + 64);
                text += '"';
                text.append(bytes, 'x');
                text += '"';
                call.reply.succeed(std::move(text));
                std::lock_guard lock(counts->mutex);
                ++counts->texts;
                counts->changed.notify_all();
            } else if (call.command == "echo") {
                call.reply.succeed(args->value.dump());
            } else if (call.command == "size") {
                call.reply.succeed(std::to_string(args->value.value("text", std::string()).size()));
            } else {
                return false;
            }
            return true;
        };
    }
    bool texts_reach(int n, std::chrono::milliseconds limit) const {
        std::unique_lock lock(counts->mutex);
        return counts->changed.wait_for(lock, limit, [&] { return counts->texts >= n; });
    }
    int calls() const {
        std::lock_guard lock(counts->mutex);
        return counts->calls;
    }
};

// The bytes the process holds in the heap, mapped blocks included.
std::size_t heap_in_use() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The most the heap held above where it stood when this began, sampled until it goes.
class HeapPeak {
public:
    HeapPeak() : base_(heap_in_use()), sampler_([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto now = heap_in_use();
            if (now > base_) peak_ = std::max(peak_.load(), now - base_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    std::size_t above_start() const { return peak_; }

private:
    std::size_t base_;
    std::atomic<std::size_t> peak_{0};
    std::jthread sampler_;
};

// Reads what the page has been sent at `bytes_per_second` at most, until `done` holds; false when the
// socket ended or `limit` passed first.
bool read_paced(testsupport::PageClient& page, std::size_t bytes_per_second, const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t taken = 0;
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > limit) return false;
        constexpr std::size_t STEP = 16 * 1024;
        if (!page.read_some(STEP)) return false;
        taken = 0;
        for (const auto& g : page.glimpses()) taken += g.bytes;
        if (bytes_per_second == 0) continue;
        const auto due = start + std::chrono::microseconds(taken * 1'000'000 / bytes_per_second);
        std::this_thread::sleep_until(due);
    }
    return true;
}

// The glimpses of the answer to the call `id`, and of the events delivered, in arrival order.
std::optional<testsupport::PageClient::Glimpse> answer_of(const testsupport::PageClient& page, int id) {
    const auto head = R"({"id":)" + std::to_string(id) + ",";
    for (const auto& g : page.glimpses())
        if (g.head.starts_with(head)) return g;
    return std::nullopt;
}
std::size_t events_seen(const testsupport::PageClient& page) {
    return std::ranges::count_if(page.glimpses(), [](const auto& g) { return g.head.starts_with(R"({"callback":)"); });
}
std::size_t notices_seen(const testsupport::PageClient& page) {
    return std::ranges::count_if(page.glimpses(), [](const auto& g) { return g.head == R"({"missed":"events"})"; });
}

// A front end over `SizedAnswers`.
struct SizedFrontEnd {
    desktop::AppHandle app;
    SizedAnswers commands;
    std::optional<desktop::LoopbackFrontEnd> front;

    explicit SizedFrontEnd(desktop::PageLimits limits = {}) {
        auto started = start_front_end(app, commands.handler(), limits);
        EXPECT_TRUE(started) << started.error().text();
        if (started) front = std::move(*started);
    }
};

// A page with a small receive buffer, listening to "note", that asked for a text of `bytes` and has
// read nothing of it; the core has made the answer.
struct PageBehindALargeAnswer : SizedFrontEnd {
    std::optional<testsupport::PageClient> page;
    int large = 0;

    explicit PageBehindALargeAnswer(std::size_t bytes, desktop::PageLimits limits = {}) : SizedFrontEnd(limits) {
        using namespace std::chrono_literals;
        if (!front) return;
        page.emplace(front->url(), 64 * 1024);
        EXPECT_EQ(page->call("plugin:event|listen", {{"event", "note"}, {"handler", 1}})["ok"], true);
        large = page->send("text", {{"bytes", bytes}});
        EXPECT_TRUE(commands.texts_reach(1, 30s));
    }
    bool ready() const { return page && commands.texts_reach(1, std::chrono::milliseconds(0)); }
};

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
    auto cut = [&] { return !logs.matching("page connection closed").empty(); };
    // 400 MiB of answers asked for at most; the cut comes once the page has taken nothing for a while
    // with more than 64 MiB and what the socket's buffers take unsent.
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

// Small messages that come right behind a large answer (events, the answer of the next call) wait
// behind it, however long the page takes to start reading, and all arrive.
TEST(LoopbackFrontEnd, SmallMessagesRightBehindALargeAnswerArrive) {
    using namespace std::chrono_literals;
    constexpr std::size_t TEXT = 80u << 20;
    logging::Capture logs;
    PageBehindALargeAnswer fixture(TEXT);
    ASSERT_TRUE(fixture.ready());
    auto& page = *fixture.page;
    // What the socket's buffers take of the answer is in them by now.
    std::this_thread::sleep_for(200ms);
    fixture.app.emit("note", 1);
    fixture.app.emit("note", 2);
    const int large = fixture.large;
    const int next = page.send("echo", {{"after", "the large one"}});

    nlohmann::json answer;
    ASSERT_NO_THROW(answer = page.wait(large)) << "the page's socket was closed";
    EXPECT_EQ(answer["value"].get_ref<const std::string&>().size(), TEXT);
    ASSERT_NO_THROW(answer = page.wait(next));
    EXPECT_EQ(answer["value"]["after"], "the large one");
    ASSERT_EQ(page.deliveries().size(), 2u);
    EXPECT_EQ(page.deliveries()[0]["value"]["payload"], 1);
    EXPECT_EQ(page.deliveries()[1]["value"]["payload"], 2);
    EXPECT_TRUE(logs.matching("page connection closed").empty());
}

// A page that reads its socket slowly gets its large answer whole, then the events and the answer of
// the call it sent meanwhile, however long that takes: it is never cut off while it reads.
TEST(LoopbackFrontEnd, ASlowReaderGetsItsWholeAnswerAndWhatCameBehindIt) {
    using namespace std::chrono_literals;
    constexpr std::size_t TEXT = 12u << 20;
    constexpr int EVENTS = 60;
    logging::Capture logs;
    PageBehindALargeAnswer fixture(TEXT, {.queue = 1u << 20, .piece = 64u << 10, .stall = 2s});
    ASSERT_TRUE(fixture.ready());
    auto& page = *fixture.page;
    auto& app = fixture.app;
    const int large = fixture.large;
    std::jthread events([&app] {
        for (int i = 0; i < EVENTS; ++i) {
            app.emit("note", i);
            std::this_thread::sleep_for(50ms);
        }
    });
    const int during = page.send("echo", {{"sent", "while the large answer was read"}});
    // 12 MiB at 3 MiB/s: four seconds, twice the time a page may take nothing.
    const bool read = read_paced(page, 3u << 20, [&] {
        return answer_of(page, during) && events_seen(page) == EVENTS;
    });
    ASSERT_TRUE(read) << "the socket ended, or not everything arrived";
    const auto answer = answer_of(page, large);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->head.starts_with(R"({"id":)" + std::to_string(large) + R"(,"ok":true,"value":"xxx)"));
    EXPECT_EQ(answer->bytes, TEXT + (R"({"id":)" + std::to_string(large) + R"(,"ok":true,"value":""})").size());
    EXPECT_TRUE(answer_of(page, during)->head.find("while the large answer was read") != std::string::npos);
    EXPECT_EQ(notices_seen(page), 0u);
    EXPECT_TRUE(logs.matching("page connection closed").empty());
}

// A page that asks for ten large answers and reads slowly does not make the core hold them all: while
// too much is unsent for it, its further calls wait unread, and what queues behind the answer being
// written stays within the limit. Between its calls the page reads a little, or none at all.
TEST(LoopbackFrontEnd, TenLargeCallsFromASlowReaderKeepTheCoreUnderItsCap) {
    using namespace std::chrono_literals;
    constexpr std::size_t TEXT = 40u << 20;
    constexpr std::size_t QUEUE = desktop::PageLimits{}.queue;
    constexpr int CALLS = 10;
    struct Case {
        std::size_t read_between;
        std::string_view why;
    };
    const Case cases[] = {
        {2u << 20, "a trickle between the calls, so that something is written between two answers"},
        {0, "all ten at once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SizedFrontEnd served;
        ASSERT_TRUE(served.front);
        auto& commands = served.commands;
        testsupport::PageClient page(served.front->url(), 64 * 1024);
        std::vector<int> ids;
        std::size_t peak = 0;
        {
            HeapPeak heap;
            for (int i = 0; i < CALLS; ++i) {
                ids.push_back(page.send("text", {{"bytes", TEXT}}));
                if (c.read_between == 0) continue;
                // The page reads on until its call has been taken and answered: a call left in the socket
                // behind an earlier one would meet that one's answer as a burst does.
                while (!commands.texts_reach(i + 1, 0ms)) ASSERT_TRUE(page.read_some(64 * 1024));
                std::size_t read = 0;
                while (read < c.read_between) {
                    ASSERT_TRUE(page.read_some(16 * 1024));
                    read += 16 * 1024;
                }
            }
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(read_paced(page, 0, [&] { return answer_of(page, ids.back()).has_value(); }));
            peak = heap.above_start();
        }
        // The answer being written, one past the limit behind it, the limit, and one being made.
        EXPECT_LT(peak, QUEUE + 3 * TEXT) << "the core held " << (peak >> 20) << " MiB";
        int whole = 0;
        for (const int id : ids) {
            const auto answer = answer_of(page, id);
            ASSERT_TRUE(answer) << "every call is answered";
            if (answer->head.find(R"("ok":true)") != std::string::npos) {
                EXPECT_GT(answer->bytes, TEXT);
                ++whole;
            } else {
                EXPECT_TRUE(answer->head.find("the answer was dropped") != std::string::npos) << answer->head;
            }
        }
        if (c.read_between > 0) {
            EXPECT_EQ(whole, CALLS) << "a page that reads between its calls gets every answer";
        }
        EXPECT_GE(whole, 2);
    }
}

// Events that would pass the limit of what waits for a page become one notice that the page missed
// events; what comes after the page reads again arrives as before.
TEST(LoopbackFrontEnd, APageThatFallsBehindIsToldItMissedEvents) {
    using namespace std::chrono_literals;
    constexpr int FLOOD = 300;
    SizedFrontEnd served({.queue = 1u << 20, .piece = 64u << 10, .stall = 10s});
    ASSERT_TRUE(served.front);
    auto& app = served.app;
    logging::Capture logs;
    testsupport::PageClient page(served.front->url(), 64 * 1024);
    ASSERT_EQ(page.call("plugin:event|listen", {{"event", "note"}, {"handler", 1}})["ok"], true);
    // 19 MiB while the page reads nothing: more than the socket's buffers and the limit take.
    const nlohmann::ordered_json payload = std::string(64u << 10, 'x');
    for (int i = 0; i < FLOOD; ++i) app.emit("note", payload);
    ASSERT_TRUE(read_paced(page, 0, [&] { return notices_seen(page) > 0; }));
    EXPECT_EQ(page.glimpses().back().head, R"({"missed":"events"})") << "the notice comes after the events kept";
    const auto missed = FLOOD - events_seen(page);
    EXPECT_GT(missed, 0u);
    // Events still being handed on while the page reads its first notice may make a second one: a notice
    // stands for all that were left out before it.
    const auto notices = logs.matching("page missed events").size();
    EXPECT_GE(notices, 1u);
    EXPECT_LT(notices * 8, missed) << "one notice for many events left out";

    app.emit("note", "after");
    ASSERT_TRUE(read_paced(page, 0, [&] { return page.glimpses().back().head.find("after") != std::string::npos; },
                           10s));
    EXPECT_EQ(notices_seen(page), notices);
    EXPECT_TRUE(logs.matching("page connection closed").empty());
}

// The largest call a page may send reaches the core; a byte more is refused, the socket closed as
// too big, and nothing of it runs.
TEST(LoopbackFrontEnd, ACallOverTheLargestCallIsRefused) {
    using namespace std::chrono_literals;
    struct Case {
        std::size_t bytes;
        bool runs;
        std::string_view why;
    };
    const Case cases[] = {
        {desktop::MAX_CALL_BYTES, true, "the largest call"},
        {desktop::MAX_CALL_BYTES + 1, false, "a byte over it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SizedFrontEnd served;
        ASSERT_TRUE(served.front);
        logging::Capture logs;
        testsupport::PageClient page(served.front->url());
        const std::string head = R"({"id":1,"cmd":"size","args":{"text":")";
        const std::string tail = R"("}})";
        std::string call = head;
        call.append(c.bytes - head.size() - tail.size(), 'x');
        call += tail;
        ASSERT_EQ(call.size(), c.bytes);
        page.send_text(call);
        if (c.runs) {
            const auto answer = page.wait(1);
            EXPECT_EQ(answer["ok"], true);
            EXPECT_EQ(answer["value"], c.bytes - head.size() - tail.size());
        } else {
            EXPECT_TRUE(page.ended_within(30s));
            EXPECT_EQ(page.close_code(), boost::beast::websocket::close_code::too_big);
            EXPECT_EQ(served.commands.calls(), 0);
            // The close goes out before the front end's read of the call ends and logs.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (logs.matching("page call refused").empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(logs.matching("page call refused").size(), 1u);
        }
        served.front->stop();
    }
}

}  // namespace
