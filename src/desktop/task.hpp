#pragma once

// A task of the runtime and its handle, for headers that only name them: the
// asynchronous I/O library is declared here, not included, so that a file
// that calls no task does not compile it. Code that runs or awaits a task
// includes "desktop/runtime.hpp".

#include <memory>
#include <utility>

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace desktop {

// A C++20 coroutine on the runtime's executor.
template <class T = void>
using Task = boost::asio::awaitable<T, boost::asio::any_io_executor>;

// A spawned task. Copies refer to the same task. Dropping every copy leaves
// the task running: stopping it is a decision, taken with abort().
class TaskHandle {
public:
    struct State;

    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Requests cancellation: the task ends at its current or next suspension
    // point. Safe from any thread, any number of times, also after the end.
    void abort() const;
    // Completes when the task has ended, however it ended.
    Task<void> join() const;
    bool is_finished() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<State> state_;
};

}  // namespace desktop
