// The call shape: one reply per call, whoever sends it, the not-found answer, and the answer of a handler that throws.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "desktop/invoke.hpp"

TEST(Invoke, OnlyTheFirstReplyIsDelivered) {
    std::atomic<int> delivered{0};
    desktop::ReplySink sink([&](desktop::InvokeReply) { ++delivered; });
    constexpr int senders = 8;
    // Holds each thread until all eight have started, so that they compete for the reply; without
    // it the first might be done before the last exists.
    std::latch start(senders);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, copy = sink] {
            start.arrive_and_wait();
            // succeed returns true only to the sender whose reply was taken. Each thread uses its
            // own copy of the sink, so the copies must share the one-reply state.
            if (copy.succeed("null")) ++accepted;
        });
    // The counters are final only after the joins, and destroying a thread that was not joined
    // would end the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_EQ(accepted.load(), 1);
    // The original knows of a reply sent through a copy, and refuses a later one.
    EXPECT_TRUE(sink.replied());
    EXPECT_FALSE(sink.fail_text("late"));
}

TEST(Invoke, ACallNoHandlerTakesIsAnsweredNotFound) {
    desktop::AppHandle app;
    std::vector<desktop::InvokeReply> replies;
    desktop::ReplySink sink([&](desktop::InvokeReply r) { replies.push_back(std::move(r)); });
    // Returning false tells deliver that the handler did not take the call, and deliver then
    // answers in its place.
    auto refuse = [](const desktop::AppHandle&, desktop::Invoke&) { return false; };
    // The quotes in the command show that its name is escaped when it is put into the answer.
    desktop::deliver(app, refuse, {"say \"hi\"", base::json::parse("{}").value(), sink, "main", {}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].json, R"("command say \"hi\" not found")") << "a plain JSON string";

    std::vector<desktop::InvokeReply> taken;
    desktop::ReplySink other([&](desktop::InvokeReply r) { taken.push_back(std::move(r)); });
    auto take = [](const desktop::AppHandle&, desktop::Invoke& call) { return call.reply.succeed("1"); };
    // A raw body in place of JSON reaches the handler by the same path.
    desktop::deliver(app, take, {"x", desktop::RawPayload{{1, 2}}, other, "main", {"core:default"}});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].ok);
}

TEST(Invoke, AHandlerThatThrowsIsAnsweredAndTheCallerGoesOn) {
    using Handler = std::function<bool(const desktop::AppHandle&, desktop::Invoke&)>;
    struct Case { Handler handler; std::string_view answer; std::string_view why; };
    const Case cases[] = {
        {[](const desktop::AppHandle&, desktop::Invoke&) -> bool { throw std::bad_alloc(); },
         R"("command c failed: out of memory")", "out of memory"},
        {[](const desktop::AppHandle&, desktop::Invoke&) -> bool { throw std::runtime_error("secret"); },
         R"("command c failed: an unexpected error")", "an error's own text is logged, not answered"},
        {[](const desktop::AppHandle&, desktop::Invoke& call) -> bool {
             // The call now lives in a local that is destroyed as the exception leaves, so deliver
             // can rely on neither its command nor its reply afterwards, yet the answer must still
             // name the command.
             auto moved = std::move(call);
             // An int is no std::exception, so a handler for that type alone would miss it.
             throw 7;
         },
         R"("command c failed: an unexpected error")", "a handler that moved the call on before throwing"},
        {[](const desktop::AppHandle&, desktop::Invoke& call) -> bool {
             // This reply goes out first; the sink takes only one, so the failure that follows
             // cannot replace it.
             call.reply.succeed("1");
             throw std::bad_alloc();
         },
         "1", "a call answered before the throw keeps that answer"},
    };
    desktop::AppHandle app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<desktop::InvokeReply> replies;
        desktop::ReplySink sink([&](desktop::InvokeReply r) { replies.push_back(std::move(r)); });
        EXPECT_NO_THROW(desktop::deliver(app, c.handler, {"c", base::json::parse("{}").value(), sink, "main", {}}));
        // Catches a missing answer as well as a second one, and stops before replies[0] is read
        // from an empty vector.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].json, c.answer);
    }
}
