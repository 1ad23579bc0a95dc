/*
 * Passes a command to the application's invoke handler with a sink that collects replies in a
 * mailbox, then waits for the first one and parses it. JSON and raw calls share that path and
 * differ only in the body they build; CommandApp adds a store and checks on the outcome.
 */
#include "support/invoke_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "commands/dispatch.hpp"
#include "base/json.hpp"

namespace testsupport {

namespace {

// Held by a shared_ptr that the sink copies, so a reply arriving after the wait has timed out
// still finds live memory.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<desktop::InvokeReply> replies;
};

CallOutcome deliver(const desktop::AppHandle& app, std::string_view command, desktop::InvokeBody body) {
    auto box = std::make_shared<Mailbox>();
    desktop::ReplySink sink([box](desktop::InvokeReply reply) {
        std::lock_guard lock(box->mutex);
        box->replies.push_back(std::move(reply));
        box->cv.notify_all();
    });
    desktop::Invoke call{std::string(command), std::move(body), sink, "main", {}};
    CallOutcome out;
    out.handled = commands::invoke_handler(app, call);
    std::unique_lock lock(box->mutex);
    // A call the handler declined is not waited for, as it would cost the full time limit.
    if (out.handled)
        box->cv.wait_for(lock, std::chrono::seconds(60), [&] { return !box->replies.empty(); });
    out.replies = static_cast<int>(box->replies.size());
    if (!box->replies.empty()) {
        auto& r = box->replies.front();
        // With exceptions off, bad JSON gives a discarded value, reported as a test failure on the
        // next line.
        auto value = nlohmann::ordered_json::parse(r.json, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << "reply is not JSON: " << r.json;
        out.reply = CallReply{r.ok, r.json, std::move(value)};
    }
    return out;
}

}  // namespace

CallOutcome invoke(const desktop::AppHandle& app, std::string_view command, std::string_view args) {
    auto parsed = base::json::parse(args);
    if (!parsed) ADD_FAILURE() << "test arguments are not JSON: " << args;
    // Bad arguments fail the test, but the call still goes out with {} so the caller gets an
    // outcome.
    return deliver(app, command, parsed ? std::move(*parsed) : base::json::parse("{}").value());
}

CallOutcome invoke_raw(const desktop::AppHandle& app, std::string_view command, std::vector<std::uint8_t> bytes) {
    return deliver(app, command, desktop::RawPayload{std::move(bytes)});
}

CommandApp::CommandApp(desktop::AppHandle handle) : app(std::move(handle)) {
    app.manage(store);
    app.manage(analytics::AnalyticsHandle(store));
}

nlohmann::ordered_json CommandApp::expect(bool ok, std::string_view command, std::string_view args) const {
    auto out = call(command, args);
    EXPECT_TRUE(out.handled) << command;
    EXPECT_EQ(out.replies, 1) << command;
    // A null value lets the test carry on after a missing reply, which the count check above has
    // already reported.
    if (!out.reply) return nullptr;
    EXPECT_EQ(out.reply->ok, ok) << command << " " << args << " answered: " << out.reply->text;
    return out.reply->value;
}

nlohmann::ordered_json api_error(std::string_view code, std::string_view message) {
    nlohmann::ordered_json j;
    j["code"] = code;
    j["message"] = message;
    return j;
}

}  // namespace testsupport
