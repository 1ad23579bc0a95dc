#pragma once

// How the main thread's event loop ends: the window closing, the process
// plugin's exit or restart, or SIGINT/SIGTERM. Whichever comes first decides
// the exit status; the application then shuts down in order on the main thread.

#include <functional>
#include <optional>

namespace desktop {

struct QuitRequest {
    int code = 0;
    bool restart = false;
};

// From any thread; only the first request counts.
void request_quit(QuitRequest request);

// The request that ended the loop, once there is one.
std::optional<QuitRequest> quit_request();

// The window's loop registers how to end it (run on the GTK main thread).
void set_quit_action(std::function<void()> action);

// The loop of a process without a window: blocks until a request comes.
// SIGINT and SIGTERM count as a request to quit with status 0.
QuitRequest wait_for_quit();

// Ends the window's loop on SIGINT and SIGTERM as well.
void quit_on_signals();

}  // namespace desktop
