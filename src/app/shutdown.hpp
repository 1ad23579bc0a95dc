#pragma once

// The application's end: every running profile stopped at once (cookies
// saved, relays ended) within one deadline, and whatever is left then killed,
// so no engine outlives the application unowned.

#include <chrono>

#include "desktop/app_handle.hpp"

namespace app {

inline constexpr std::chrono::seconds QUIT_DEADLINE{8};

// Blocks the calling thread (not a runtime thread) until done.
void stop_profiles_for_quit(const desktop::AppHandle& app, std::chrono::milliseconds deadline);

}  // namespace app
