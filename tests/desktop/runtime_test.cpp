/*
 * Exercises the task runtime: spawning, aborting, joining, and moving blocking work to other
 * threads. Ordinary test code enters the runtime through block_on, and ends_within races a task's
 * join against a timer so that a broken abort fails instead of hanging. Flags and latches shared
 * with spawned tasks are held by shared_ptr, because a task may outlive the test body that started
 * it. Where the order of events matters, latches fix it rather than sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "base/result.hpp"

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using desktop::Task;

namespace {

// True when `handle` ends within `limit`.
bool ends_within(const desktop::TaskHandle& handle, std::chrono::milliseconds limit) {
    // The coroutine takes its inputs as parameters, not captures: parameters are copied into its
    // frame, while captures would stay in the temporary lambda.
    return desktop::block_on([](desktop::TaskHandle h, std::chrono::milliseconds l) -> Task<bool> {
        auto race = h.join() || desktop::sleep(l);
        auto first = co_await std::move(race);
        // The race ends with whichever side finishes first and cancels the other. Index 0 is the
        // join, so true means the task ended before the limit.
        co_return first.index() == 0;
    }(handle, limit));
}

// Polls every 5 ms and tests once more after the deadline, so a condition that came true during
// the last sleep still counts.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

}  // namespace

TEST(Runtime, AbortEndsATaskWaitingOnATimer) {
    auto reached_end = std::make_shared<std::atomic<bool>>(false);
    // Makes sure the task has started before it is aborted; the next test covers an abort that may
    // come earlier.
    auto at_timer = std::make_shared<std::latch>(1);
    auto handle = desktop::spawn([](auto flag, auto at_timer) -> Task<void> {
        at_timer->count_down();
        co_await desktop::sleep(1h);
        *flag = true;
    }(reached_end, at_timer));
    at_timer->wait();
    EXPECT_FALSE(handle.is_finished());
    handle.abort();
    EXPECT_TRUE(ends_within(handle, 5s));
    EXPECT_TRUE(handle.is_finished());
    EXPECT_FALSE(*reached_end) << "the code after the timer must not run";
    handle.abort();  // again, after the end: harmless
}

TEST(Runtime, AbortBeforeTheFirstWaitStillEndsTheTask) {
    auto reached_end = std::make_shared<std::atomic<bool>>(false);
    auto handle = desktop::spawn([](auto flag) -> Task<void> {
        // Left alone this loop takes at least 10 s (1000 waits of 10 ms), longer than the 5 s
        // allowed below, so only a working abort can pass.
        for (int i = 0; i < 1000; ++i) co_await desktop::sleep(10ms);
        *flag = true;
    }(reached_end));
    handle.abort();
    EXPECT_TRUE(ends_within(handle, 5s));
    EXPECT_FALSE(*reached_end);
}

TEST(Runtime, DroppedHandleLeavesTheTaskRunning) {
    // The task shares ownership of both values, since it may still be in its last sleep when the
    // test returns.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    desktop::spawn([](auto ticks, auto stop) -> Task<void> {
        while (!*stop) {
            co_await desktop::sleep(2ms);
            ++*ticks;
        }
    }(ticks, stop));  // handle discarded at once
    // Five ticks can only come from a task that kept running after its handle was dropped.
    EXPECT_TRUE(eventually([&] { return *ticks >= 5; }));
    *stop = true;
}

TEST(Runtime, JoinWakesEveryWaiterAndReturnsAtOnceAfterTheEnd) {
    auto handle = desktop::spawn([]() -> Task<void> { co_await desktop::sleep(30ms); }());
    auto a = desktop::spawn([](desktop::TaskHandle h) -> Task<void> { co_await h.join(); }(handle));
    auto b = desktop::spawn([](desktop::TaskHandle h) -> Task<void> { co_await h.join(); }(handle));
    EXPECT_TRUE(ends_within(a, 5s));
    EXPECT_TRUE(ends_within(b, 5s));
    EXPECT_TRUE(handle.is_finished());
    // The short limit is enough because nothing is left to wait for.
    EXPECT_TRUE(ends_within(handle, 100ms)) << "joining a finished task";
}

TEST(Runtime, JoinRacedAgainstATimeoutGivesUpWithoutEndingTheTask) {
    auto handle = desktop::spawn([]() -> Task<void> { co_await desktop::sleep(1h); }());
    // Losing the race cancels only the wait inside join; the task itself sleeps on until the abort
    // below.
    EXPECT_FALSE(ends_within(handle, 20ms));
    EXPECT_FALSE(handle.is_finished());
    handle.abort();
    EXPECT_TRUE(ends_within(handle, 5s));
}

TEST(Runtime, TaskThatThrowsIsLoggedAndCountsAsEnded) {
    // Has to exist before the task is spawned, or the error could be logged before anyone collects
    // it.
    logging::Capture capture;
    auto handle = desktop::spawn([]() -> Task<void> {
        co_await desktop::sleep(1ms);
        throw std::runtime_error("boom");
    }());
    // The join completes normally although the task threw; the exception's text appears only in
    // the log line's first field.
    EXPECT_TRUE(ends_within(handle, 5s));
    auto lines = capture.matching("task ended with an error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fields.at(0).value, "boom");
}

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndHandsBackItsResult) {
    // Returns the thread ids seen by the coroutine and by the work, which must differ if the work
    // left the worker thread.
    auto result = desktop::block_on([]() -> Task<std::pair<std::thread::id, std::thread::id>> {
        auto before = std::this_thread::get_id();
        auto work = [] { return std::this_thread::get_id(); };
        auto inside = co_await desktop::spawn_blocking(work);
        co_return std::pair{before, inside};
    }());
    EXPECT_NE(result.first, result.second);

    // Move-only results and Result<T> without a default constructor pass through.
    auto moved = desktop::block_on([]() -> Task<std::unique_ptr<int>> {
        auto work = [] { return std::make_unique<int>(7); };
        co_return co_await desktop::spawn_blocking(work);
    }());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, 7);

    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    auto failed = desktop::block_on([]() -> Task<Result<NoDefault>> {
        // The failure travels back as a value in the Result, not as an exception.
        auto work = []() -> Result<NoDefault> { return fail("nope"); };
        co_return co_await desktop::spawn_blocking(work);
    }());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "nope");

    std::atomic<bool> ran{false};
    // A plain pointer to a local is enough here, as block_on does not return until the task has
    // ended.
    desktop::block_on([](std::atomic<bool>* flag) -> Task<void> {
        auto work = [flag] { *flag = true; };
        co_await desktop::spawn_blocking(work);
    }(&ran));
    EXPECT_TRUE(ran);
}

TEST(Runtime, AbortDuringBlockingWorkLetsTheWorkFinishThenEndsTheTask) {
    auto work_done = std::make_shared<std::atomic<bool>>(false);
    auto after = std::make_shared<std::atomic<bool>>(false);
    // The work starts, the task is aborted, and only then may the work end.
    auto working = std::make_shared<std::latch>(1);
    // The two latches force one order: the work reports that it runs, the test aborts, and only
    // then is the work released.
    auto aborted = std::make_shared<std::latch>(1);
    auto handle = desktop::spawn([](auto done, auto after, auto working, auto aborted) -> Task<void> {
        auto work = [done, working, aborted] {
            working->count_down();
            aborted->wait();
            *done = true;
        };
        co_await desktop::spawn_blocking(std::move(work));
        // If the abort took no effect, the task would stay here for an hour and miss the 5 s limit
        // below.
        co_await desktop::sleep(1h);
        *after = true;
    }(work_done, after, working, aborted));
    working->wait();
    handle.abort();
    // Abort returns without waiting and cannot interrupt a running function, so the task stays
    // unfinished until the work returns.
    EXPECT_FALSE(handle.is_finished()) << "the work is still running";
    aborted->count_down();
    EXPECT_TRUE(ends_within(handle, 5s));
    EXPECT_TRUE(*work_done);
    EXPECT_FALSE(*after);
}
