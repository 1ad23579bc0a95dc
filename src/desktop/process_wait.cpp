// glibc 2.36 declares it without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/process.hpp"
#include "desktop/runtime.hpp"

namespace desktop {

Task<bool> ended_within(pid_t pid, std::chrono::steady_clock::duration limit) {
    const int fd = ::pidfd_open(pid, 0);
    if (fd < 0) co_return errno == ESRCH;
    auto executor = co_await asio::this_coro::executor;
    // Shared with the timer's handler, which may still run after this task has moved on.
    struct State {
        asio::posix::stream_descriptor ended;  // readable once the process has ended
        bool waiting = true;
        bool timed_out = false;
    };
    auto state = std::make_shared<State>(State{asio::posix::stream_descriptor(executor, fd)});
    asio::steady_timer timer(executor, limit);
    timer.async_wait([state](const boost::system::error_code& ec) {
        if (ec || !state->waiting) return;
        state->timed_out = true;
        state->ended.cancel();
    });
    try {
        co_await state->ended.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        if (!state->timed_out) throw;  // aborted
    }
    state->waiting = false;
    timer.cancel();
    co_return !state->timed_out;
}

}  // namespace desktop
