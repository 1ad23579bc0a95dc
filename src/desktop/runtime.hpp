#pragma once

// The async runtime: one io_context run by a few worker threads for tasks and
// timers, a separate pool for blocking work. Tasks are C++20 coroutines
// (boost::asio::awaitable). Failures inside tasks are values (Result<T>);
// the only exception a task sees from the runtime is the cancellation that
// abort() raises at its next suspension point, which unwinds it.
//
// g++ 12: a temporary with a destructor inside a co_await expression (a
// lambda with captures, a braced JSON initializer, a std::string built in
// place) is destroyed twice. Build such values in a local first:
//     auto work = [data] { ... };
//     auto result = co_await desktop::spawn_blocking(std::move(work));

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/task.hpp"

namespace desktop {

namespace asio = boost::asio;

class Runtime {
public:
    // `workers` threads run tasks and timers; `blocking` threads run spawn_blocking work.
    Runtime(std::size_t workers, std::size_t blocking);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process-wide runtime, started on first use and never torn down
    // before exit (detached tasks may still run while the process ends).
    static Runtime& global();
    // Threads of the process-wide runtime's blocking pool.
    static constexpr std::size_t GLOBAL_BLOCKING_THREADS = 8;

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking_pool() { return blocking_; }

    TaskHandle spawn(Task<void> task);

    // Stops the workers and joins them; pending tasks are dropped unrun.
    void shutdown();

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> workers_;
    asio::thread_pool blocking_;
};

inline Runtime& runtime() { return Runtime::global(); }

// Starts `task` on the global runtime and returns at once.
inline TaskHandle spawn(Task<void> task) { return runtime().spawn(std::move(task)); }

// Runs `fn` on the blocking pool; the awaiting task is suspended meanwhile
// and resumes on its own executor with fn's result. An abort meanwhile lets
// `fn` finish and ends the task at its next suspension point.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    Slot out{};
    std::exception_ptr error;
    auto initiate = [&out, &error, f = std::move(fn)](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        asio::post(runtime().blocking_pool(), [&out, &error, f = std::move(f), done = std::move(handler), ex]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    out = true;
                } else {
                    out.emplace(f());
                }
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(ex, std::move(done));
        });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiate), asio::use_awaitable);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

// Suspends the calling task for `duration` (an aborted task ends here).
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Runs `task` on the global runtime and blocks the calling thread until it
// ends. For start-up and tests; never call it from a runtime thread.
// Like a spawned task it runs on a strand of its own, so I/O objects whose
// operations overlap (a timer racing a read) never run two handlers at once.
template <class T>
T block_on(Task<T> task) {
    auto strand = asio::make_strand(runtime().io());
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(strand, std::move(task), asio::use_future).get();
    } else {
        auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> { co_return std::optional<T>(co_await std::move(inner)); };
        return std::move(*asio::co_spawn(strand, wrapped(std::move(task)), asio::use_future).get());
    }
}

}  // namespace desktop
