#include "engine/display.hpp"

#include <cmath>
#include <limits>

#include "desktop/app_handle.hpp"

namespace engine::display {
namespace {

// Rounded half away from zero, saturated into i64; not-a-number gives 0.
std::int64_t to_i64(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<ScreenInfo> ScreenInfo::from_monitor(const desktop::Monitor& monitor) {
    const double scale = monitor.scale_factor;
    if (!(scale > 0)) return std::nullopt;
    const auto width = to_i64(static_cast<double>(monitor.width) / scale);
    const auto height = to_i64(static_cast<double>(monitor.height) / scale);
    if (width <= 0 || height <= 0) return std::nullopt;
    // One logical pixel of height leaves no room for a taskbar of at least 1
    // and a page of at least 1: such a screen gives no record.
    if (height < 2) return std::nullopt;
    const auto work = to_i64(static_cast<double>(monitor.work_height) / scale);
    // height - work clamped into [1, height - 1], without overflowing on extreme work areas.
    std::int64_t taskbar = work >= height ? 1 : work <= 1 ? height - 1 : height - work;
    return ScreenInfo{width, height, scale, taskbar};
}

std::optional<ScreenInfo> ScreenInfo::detect(const desktop::AppHandle& app) {
    auto monitor = app.primary_monitor();
    if (!monitor) return std::nullopt;
    return from_monitor(*monitor);
}

}  // namespace engine::display
