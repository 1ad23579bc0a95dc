// A call too large to read at the memory left, through the IPC channel and the
// loopback front end: the process may hold only so many bytes above where it
// stood when the call came, and the call is answered all the same, from its id
// and command alone, or its connection is closed when not even those can be
// read; the page's next call goes on. This executable replaces the global allocator.

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/assets.hpp"
#include "desktop/ipc.hpp"
#include "desktop/loopback.hpp"
#include "logging/log.hpp"
#include "support/authority.hpp"
#include "support/page_client.hpp"

namespace {

constexpr std::size_t NO_CAP = std::numeric_limits<std::size_t>::max();

// The bytes every thread holds, and the most an allocation may bring them to.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_cap{NO_CAP};
std::atomic<std::size_t> g_peak{0};

void* capped(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const auto bytes = malloc_usable_size(p);
    const auto held = g_held.fetch_add(bytes) + bytes;
    if (held > g_cap.load()) {
        g_held -= bytes;
        std::free(p);
        throw std::bad_alloc();
    }
    auto peak = g_peak.load();
    while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    g_held -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

// The library's array, sized and no-throw forms call these; a sanitizer's own sized delete does not
// call the plain one, so it is replaced too.
void* operator new(std::size_t size) { return capped(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Allocations may bring the process at most `bytes` above what it holds now, until this goes.
struct Cap {
    explicit Cap(std::size_t bytes) { g_cap = g_held.load() + bytes; }
    ~Cap() { g_cap = NO_CAP; }
};

// Every command answers null.
bool answer_null(const desktop::AppHandle&, desktop::Invoke& call) {
    call.reply.succeed("null");
    return true;
}

// A page whose every command answers null; its messages are kept as they came.
class Page {
public:
    Page()
        : channel_(desktop::AppHandle{}, answer_null, nullptr, desktop::Caller{}, [this](std::string message) {
                       std::lock_guard lock(mutex_);
                       messages_.push_back(std::move(message));
                       arrived_.notify_all();
                   }) {
        messages_.reserve(64);
    }

    bool receive(std::string_view text) { return channel_.receive(text); }

    // The answer with `id`, waited for; none when it has not come.
    std::optional<json> answer(int id, std::chrono::milliseconds wait = 0ms) {
        std::unique_lock lock(mutex_);
        std::optional<json> found;
        arrived_.wait_for(lock, wait, [&] {
            for (const auto& m : messages_)
                if (auto value = json::parse(m); value.value("id", -1) == id) found = std::move(value);
            return found.has_value();
        });
        return found;
    }
    std::size_t messages() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    desktop::IpcChannel channel_;
};

// `profiles_import` of `rows` rows as the page writes it: id, command, then arguments.
std::string import_call(int id, std::size_t rows, std::string_view tail = {}) {
    std::string text = R"({"id":)" + std::to_string(id) + R"(,"cmd":"profiles_import","args":{"items":[)";
    for (std::size_t i = 0; i < rows; ++i) {
        if (i) text += ',';
        const auto n = std::to_string(i);
        text += R"({"input":{"name":"imported )" + n + R"(","account_login":"user)" + n +
                R"(@example.com","account_platform":"facebook","notes":"from the old machine"}})";
    }
    return text + "]}" + std::string(tail) + "}";
}

// A failed call's answer.
json failed(int id, std::string_view value) { return {{"id", id}, {"ok", false}, {"value", value}}; }

// A little above the idle channel: room for an answer, a log line and a small call.
constexpr std::size_t LITTLE = 64 * 1024;

}  // namespace

TEST(IpcMemory, ACallTooLargeForTheMemoryLeftIsAnsweredAndThePageGoesOn) {
    Page page;
    const auto call = import_call(7, 100000);
    // The whole read: what the channel holds above its idle state at most, while it reads the call.
    g_peak = g_held.load();
    const auto idle = g_held.load();
    ASSERT_TRUE(page.receive(call));
    const auto whole = g_peak - idle;
    ASSERT_EQ(page.answer(7, 10s), json({{"id", 7}, {"ok", true}, {"value", nullptr}}));

    constexpr std::size_t STEPS = 24;
    for (std::size_t step = 0; step < STEPS; ++step) {
        // Short of the whole read by a margin: threads beside it allocate too.
        const auto cap = LITTLE + (whole * 9 / 10 - LITTLE) * step / (STEPS - 1);
        SCOPED_TRACE("at most " + std::to_string(cap) + " bytes of a whole read of " + std::to_string(whole));
        logging::Capture log;
        page.forget();
        std::optional<json> next;
        {
            Cap limit(cap);
            EXPECT_TRUE(page.receive(call));
            EXPECT_TRUE(page.receive(R"({"id":8,"cmd":"small","args":{}})"));
            next = page.answer(8, 10s);
        }
        EXPECT_EQ(page.answer(7), failed(7, "command profiles_import failed: out of memory"));
        EXPECT_EQ(next, json({{"id", 8}, {"ok", true}, {"value", nullptr}})) << "the next small call";
        EXPECT_EQ(page.messages(), 2u) << "nothing else was answered";
        const auto lines = log.matching(std::string(desktop::UNREAD_CALL));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].fields.size(), 2u);
        for (const auto& field : lines[0].fields) {
            if (field.name == "command") EXPECT_EQ(field.value, "profiles_import");
            else EXPECT_EQ(field.value, std::to_string(call.size())) << field.name;
        }
        if (HasFailure()) break;
    }
}

TEST(IpcMemory, WhatTheCallSaysOfItselfDecidesItsAnswer) {
    const auto rows = import_call(0, 20000);
    // The arguments of the call above, to build other messages around.
    const auto args = rows.substr(rows.find(R"("args":)"), rows.size() - 1 - rows.find(R"("args":)"));
    struct Case {
        std::string text;
        std::optional<json> answer;  // none: nothing answers
        bool kept;                   // false: the connection is to close
        bool logged;
        std::string_view why;
    };
    const Case cases[] = {
        {R"({"cmd":"profiles_import",)" + args + R"(,"id":44})",
         failed(44, "command profiles_import failed: out of memory"), true, true,
         "the id after the arguments: the pass reads past them, building nothing"},
        {R"({"id":45,"cmd":7,)" + args + "}", failed(45, "invalid IPC message"), true, false,
         "a command that is no text: no call"},
        {R"({"id":46,)" + args + "}", failed(46, "invalid IPC message"), true, false,
         "no command in the whole text: no call"},
        {R"({"id":"47","cmd":"profiles_import",)" + args + "}", std::nullopt, true, true,
         "an id that is no number names no caller, as for a call that is read"},
        {R"({"cmd":"profiles_import","args":{"id":3,)" + args.substr(std::string_view(R"("args":{)").size()) +
             R"(,"id":50})",
         failed(50, "command profiles_import failed: out of memory"), true, true,
         "an id below the root is not the caller's"},
        {R"({"id":48})", failed(48, "invalid IPC message"), true, false,
         "a small message that is no call, read whole"},
        {R"({"id":51,"cmd":"profiles_import","args":{)", std::nullopt, true, false,
         "a small text that is no JSON: nothing names the caller, as before"},
        {R"({"cmd":"profiles_import","notes":")" + std::string(4 << 20, 'x') + R"(","id":49})", std::nullopt,
         false, true, "the id behind more than the memory left: the page is to learn it from the closed connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Page page;
        logging::Capture log;
        bool kept = false;
        {
            Cap limit(LITTLE);
            kept = page.receive(c.text);
        }
        EXPECT_EQ(kept, c.kept);
        if (c.answer) EXPECT_EQ(page.answer((*c.answer)["id"].get<int>()), c.answer);
        EXPECT_EQ(page.messages(), c.answer ? 1u : 0u);
        EXPECT_EQ(log.matching(std::string(desktop::UNREAD_CALL)).size(), c.logged ? 1u : 0u);
    }
}

TEST(IpcMemory, ThroughTheLoopbackFrontEndACallIsAnsweredOrItsConnectionClosed) {
    desktop::AppHandle app;
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span<const base::EmbeddedFile>{}));
    const auto call = import_call(100, 100000);
    struct Case {
        std::size_t cap;
        bool answered;  // false: the connection closes
        std::string_view why;
    };
    const Case cases[] = {
        {48u << 20, true, "room for the call's bytes on both ends of the socket, not for the tree of its arguments"},
        {8u << 20, false, "no room for its bytes: not even the id comes in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Its address opens one page.
        auto front = desktop::LoopbackFrontEnd::start(app, answer_null, assets, testsupport::main_window_authority(), 0, {});
        ASSERT_TRUE(front) << front.error().text();
        testsupport::PageClient page(front->url());
        logging::Capture log;
        json next;
        bool ended = false;
        {
            Cap limit(c.cap);
            try {
                page.send_text(call);
                if (c.answered) next = page.call("small", json::object());
            } catch (const boost::system::system_error&) {
                // The core closed the socket while the page still wrote.
            }
            if (!c.answered) ended = page.ended_within(10s);
        }
        EXPECT_EQ(log.matching(std::string(desktop::UNREAD_CALL)).size(), 1u);
        if (c.answered) {
            EXPECT_EQ(next, json({{"id", 1}, {"ok", true}, {"value", nullptr}})) << "the next small call";
            EXPECT_TRUE(page.answered(100));
            if (page.answered(100))
                EXPECT_EQ(page.wait(100), failed(100, "command profiles_import failed: out of memory"));
        } else {
            EXPECT_TRUE(ended) << "the page learns of it, and answers what it waits for";
        }
        front->stop();
    }
}
