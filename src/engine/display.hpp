#pragma once

// The primary screen in logical pixels, detected once at start-up.

#include <cstdint>
#include <optional>

namespace desktop {
class AppHandle;
struct Monitor;
}  // namespace desktop

namespace engine::display {

struct ScreenInfo {
    std::int64_t width = 0;           // at least 1
    std::int64_t height = 0;          // at least 2
    double scale_factor = 1.0;        // greater than 0
    std::int64_t taskbar_height = 0;  // the band outside the work area, in [1, height - 1]

    bool operator==(const ScreenInfo&) const = default;

    // The primary monitor of the application; none without one. Main thread only.
    static std::optional<ScreenInfo> detect(const desktop::AppHandle& app);
    // The same from a monitor's physical figures.
    static std::optional<ScreenInfo> from_monitor(const desktop::Monitor& monitor);
};

}  // namespace engine::display
