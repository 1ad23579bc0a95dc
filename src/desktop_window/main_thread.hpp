#pragma once

#include <functional>

namespace desktop_window {

#pragma GCC visibility push(hidden)

// Runs `fn` on the main thread, from any thread.
void on_main_thread(std::function<void()> fn);

#pragma GCC visibility pop

}  // namespace desktop_window
