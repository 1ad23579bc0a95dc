/*
 * The first quit request is kept under a mutex and announced in two ways: waiters on the condition
 * variable wake, and the registered action runs. Signals take the same route through a pipe and a
 * helper thread, since a signal handler may not lock a mutex.
 */
#include "desktop/event_loop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace desktop {
namespace {

struct Loop {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<QuitRequest> request;
    std::function<void()> action;
};

Loop& loop() {
    static auto* l = new Loop();  // never destroyed: threads may request until the end
    return *l;
}

}  // namespace

void request_quit(QuitRequest request) {
    std::function<void()> action;
    {
        std::lock_guard lock(loop().mutex);
        if (loop().request) return;
        loop().request = request;
        // The action is copied here and run after the lock is released, so it can call
        // quit_request without deadlocking.
        action = loop().action;
    }
    loop().changed.notify_all();
    if (action) action();
}

std::optional<QuitRequest> quit_request() {
    std::lock_guard lock(loop().mutex);
    return loop().request;
}

void set_quit_action(std::function<void()> action) {
    std::lock_guard lock(loop().mutex);
    loop().action = std::move(action);
}

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);  // async-signal-safe
}

}  // namespace

void quit_on_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a pipe no handlers are installed, and SIGINT and SIGTERM keep the disposition
        // they had.
        if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
        std::thread([] {
            char byte = 0;
            while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            request_quit({0, false});
        }).detach();
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

QuitRequest wait_for_quit() {
    quit_on_signals();
    std::unique_lock lock(loop().mutex);
    // The predicate also covers a request made before the wait began, whose notification has
    // already passed.
    loop().changed.wait(lock, [] { return loop().request.has_value(); });
    return *loop().request;
}

}  // namespace desktop
