#pragma once

// Pieces of the stop that the end of an earlier run's engine shares.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "desktop/task.hpp"

namespace supervisor {

// How long an engine asked to close may take before it is killed.
inline constexpr auto CLOSE_GRACE = std::chrono::seconds(5);

// The browser's cookies written to "cookies.json"; the cause, logged, when
// nothing was saved (a failed command, a reply without cookies, a failed write).
desktop::Task<Result<void>> save_cookies(std::string ws_url, std::filesystem::path cookies_path, std::int64_t id);

}  // namespace supervisor
