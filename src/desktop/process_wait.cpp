// glibc 2.36 declares it without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/process.hpp"
#include "desktop/runtime.hpp"

namespace desktop {

namespace {

constexpr auto LOOK_PERIOD = std::chrono::milliseconds(50);

// Asked with calls that need no descriptor: an ended child of ours that is not
// yet reaped, or a process that is gone.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        return true;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

Task<bool> looked_ended_within(pid_t pid, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (has_ended(pid)) co_return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) co_return false;
        co_await sleep(std::min<std::chrono::steady_clock::duration>(LOOK_PERIOD, deadline - now));
    }
}

}  // namespace

Task<bool> ended_within(pid_t pid, std::chrono::steady_clock::duration limit) {
    const int fd = ::pidfd_open(pid, 0);
    if (fd < 0) {
        if (errno == ESRCH) co_return true;
        // No descriptor to wait on (none left to open, or a kernel without
        // them): the process still gets its time, looked at now and then.
        co_return co_await looked_ended_within(pid, limit);
    }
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
