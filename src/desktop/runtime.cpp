/*
 * Runs coroutine tasks on a few worker threads that share one io_context, with a separate pool for
 * blocking work. Runtime::spawn starts a task on its own strand and returns a handle; handle and
 * running task share one State. When the task ends, finish logs any error, marks the State done
 * and wakes the joins waiting on it. abort reaches the task through its cancellation signal, while
 * join and is_finished read the State under its mutex.
 */
#include "desktop/runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "desktop/log_targets.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace {
constexpr auto TARGET = log_targets::RUNTIME;
}

struct TaskHandle::State {
    explicit State(asio::strand<asio::io_context::executor_type> task_strand) : strand(std::move(task_strand)) {}

    // The task runs on its own strand, so the cancellation signal is emitted
    // where the task's operations install their handlers.
    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;

    // Guards done, waiters and next_waiter, which joins on other threads touch; the signal is not
    // covered, as it is used on the strand.
    std::mutex mutex;
    bool done = false;
    struct Waiter {
        std::uint64_t id;
        std::move_only_function<void(boost::system::error_code)> wake;
    };
    std::vector<Waiter> waiters;
    // Gives each waiter a lasting id, since positions in the vector shift when one is erased.
    std::uint64_t next_waiter = 0;
};

namespace {

// A null pointer means the task returned normally. Errors go no further than the log: join does
// not rethrow them.
void report(const std::exception_ptr& error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) return;  // aborted: the expected way out
        LOG_ERROR(TARGET, "task ended with an error", {"error", e.what()});
    } catch (const std::exception& e) {
        LOG_ERROR(TARGET, "task ended with an error", {"error", e.what()});
    } catch (...) {
        LOG_ERROR(TARGET, "task ended with an unknown error");
    }
}

void finish(const std::shared_ptr<TaskHandle::State>& state, const std::exception_ptr& error) {
    report(error);
    std::vector<TaskHandle::State::Waiter> waiters;
    {
        // Setting done and taking the waiters under one lock means a join either sees done or is
        // in the list, so none is missed. They are woken after the lock is released.
        std::lock_guard lock(state->mutex);
        state->done = true;
        waiters.swap(state->waiters);
    }
    for (auto& waiter : waiters) waiter.wake(boost::system::error_code{});
}

}  // namespace

// Returns before the task has stopped; join afterwards to wait for that. An empty handle or a
// finished task is left alone.
void TaskHandle::abort() const {
    if (!state_) return;
    asio::post(state_->strand, [state = state_] {
        {
            std::lock_guard lock(state->mutex);
            if (state->done) return;
        }
        state->signal.emit(asio::cancellation_type::all);
    });
}

// Returns normally however the task ended, and at once for an empty handle. If the join itself is
// cancelled, it throws operation_aborted.
Task<void> TaskHandle::join() const {
    if (!state_) co_return;
    auto state = state_;
    // Kept out of the co_await expression: g++ 12 destroys temporaries there twice.
    auto initiate = [state](auto handler) {
        // The waiting coroutine resumes on its own executor; the task's strand is only the
        // fallback.
        auto ex = asio::get_associated_executor(handler, state->strand);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(state->mutex);
        if (state->done) {
            lock.unlock();
            // Posted even though the task is done, because a handler must not run inside the call
            // that starts the operation.
            asio::post(ex,
                       [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code{}); });
            return;
        }
        auto id = state->next_waiter++;
        // A cancelled join (a timeout raced against it) stops waiting; the task goes on.
        if (slot.is_connected()) {
            slot.assign([state, id](asio::cancellation_type) {
                std::move_only_function<void(boost::system::error_code)> wake;
                {
                    std::lock_guard inner(state->mutex);
                    auto it = std::find_if(state->waiters.begin(), state->waiters.end(),
                                           [id](const State::Waiter& waiter) { return waiter.id == id; });
                    // Whoever removes the waiter from the list wakes it. When finish was first,
                    // there is nothing left to do here, so the handler runs exactly once.
                    if (it == state->waiters.end()) return;
                    wake = std::move(it->wake);
                    state->waiters.erase(it);
                }
                wake(asio::error::operation_aborted);
            });
        }
        state->waiters.push_back({id, [ex, handler = std::move(handler)](boost::system::error_code ec) mutable {
                                      asio::post(ex, [handler = std::move(handler), ec]() mutable {
                                          std::move(handler)(ec);
                                      });
                                  }});
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        initiate, asio::use_awaitable);
}

// An empty handle counts as finished, in line with join returning at once.
bool TaskHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

// The work guard keeps run() from returning while no task is pending. Zero for either count is
// raised to one.
Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max<std::size_t>(blocking, 1)) {
    workers = std::max<std::size_t>(workers, 1);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            for (;;) {
                try {
                    // An exception from a handler leaves run(), and the loop enters it again so
                    // the worker is not lost. A normal return means the context was stopped.
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    LOG_ERROR(TARGET, "runtime handler threw", {"error", e.what()});
                } catch (...) {
                    LOG_ERROR(TARGET, "runtime handler threw");
                }
            }
        });
    }
}

Runtime::~Runtime() {
    shutdown();
    blocking_.join();
}

// Stops without running the handlers still queued. A second call is harmless, since joined or
// detached threads are no longer joinable.
void Runtime::shutdown() {
    guard_.reset();
    io_.stop();
    for (auto& worker : workers_) {
        if (!worker.joinable()) continue;
        // A thread cannot join itself; this case arises when a worker calls exit() and the exit
        // handler lands here.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
}

Runtime& Runtime::global() {
    static Runtime* instance = [] {
        auto cores = static_cast<std::size_t>(std::thread::hardware_concurrency());
        // Never deleted, so references to it stay valid during exit. Workers are held between 2
        // and 4: an unknown core count of 0 gives 2, and 16 cores give 4.
        auto* rt = new Runtime(std::clamp<std::size_t>(cores, 2, 4), GLOBAL_BLOCKING_THREADS);
        // Workers must not run handlers while the process tears down its
        // statics; the blocking pool is left alone, its work may not return.
        std::atexit([] { Runtime::global().shutdown(); });
        return rt;
    }();
    return *instance;
}

TaskHandle Runtime::spawn(Task<void> task) {
    auto state = std::make_shared<TaskHandle::State>(asio::make_strand(io_));
    // The completion handler holds the State, so strand and signal outlive the task even when its
    // handle is dropped; dropping the handle does not stop the task.
    asio::co_spawn(state->strand, std::move(task),
                   asio::bind_cancellation_slot(state->signal.slot(),
                                                [state](std::exception_ptr error) { finish(state, error); }));
    return TaskHandle(state);
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // An abort during the sleep cancels the timer and throws operation_aborted here, which unwinds
    // the task.
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace desktop
