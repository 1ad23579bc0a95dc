/*
 * Checks how raw monitor figures become a ScreenInfo, with sizes divided by the scale and the
 * taskbar height limited to 1 up to height - 1, and that unusable figures or a missing display
 * give no record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/app_handle.hpp"
#include "engine/display.hpp"
#include "support/temp_dir.hpp"

using desktop::Monitor;
using engine::display::ScreenInfo;

TEST(EngineDisplay, ScreenFromMonitorFigures) {
    // Comparisons with NaN are false, so a check such as "scale <= 0" alone would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string_view why;
        Monitor monitor;  // width, height, work x, y, width, height, scale
        std::optional<ScreenInfo> expected;
    };
    // The taskbar is screen height minus work height, divided by the scale: (1800 - 1688) / 2 =
    // 56. In the rounding case 3 / 2 gives 2 and 5 / 2 gives 3. A height of 1 would need a taskbar
    // from 1 to 0, which is an empty range.
    const Case cases[] = {
        {"retina with a dock", {2880, 1800, 0, 0, 2880, 1688, 2.0}, ScreenInfo{1440, 900, 2.0, 56}},
        {"work area as tall as the screen gives 1", {1920, 1080, 0, 0, 1920, 1080, 1.0}, ScreenInfo{1920, 1080, 1, 1}},
        {"work area taller than the screen gives 1", {1920, 1080, 0, 0, 1920, 2000, 1.0}, ScreenInfo{1920, 1080, 1, 1}},
        {"no work area gives height - 1", {1920, 1080, 0, 0, 0, 0, 1.0}, ScreenInfo{1920, 1080, 1, 1079}},
        {"halves round away from zero", {3, 5, 0, 0, 3, 3, 2.0}, ScreenInfo{2, 3, 2.0, 1}},
        {"fractional scale", {2560, 1600, 0, 0, 2560, 1500, 1.25}, ScreenInfo{2048, 1280, 1.25, 80}},
        {"zero scale", {1920, 1080, 0, 0, 1920, 1040, 0.0}, std::nullopt},
        {"negative scale", {1920, 1080, 0, 0, 1920, 1040, -1.0}, std::nullopt},
        {"scale not a number", {1920, 1080, 0, 0, 1920, 1040, nan}, std::nullopt},
        {"zero width", {0, 1080, 0, 0, 0, 1040, 1.0}, std::nullopt},
        {"zero height", {1920, 0, 0, 0, 1920, 0, 1.0}, std::nullopt},
        {"a height of 1 leaves no taskbar range: no record", {1920, 1, 0, 0, 1920, 1, 1.0}, std::nullopt},
        {"height 2 gives taskbar 1", {1920, 2, 0, 0, 1920, 0, 1.0}, ScreenInfo{1920, 2, 1, 1}},
        {"extreme work area does not overflow",
         {1920, 1080, 0, 0, 0, std::numeric_limits<std::int64_t>::min(), 1.0}, ScreenInfo{1920, 1080, 1, 1079}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ScreenInfo::from_monitor(c.monitor), c.expected);
    }
}

TEST(EngineDisplay, NoDisplayMeansNoScreen) {
    // Both variables are cleared, so the desktop session running the tests cannot supply a
    // monitor.
    testsupport::ScopedEnv x("DISPLAY", nullptr);
    testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    desktop::AppHandle app;
    EXPECT_EQ(ScreenInfo::detect(app), std::nullopt);
}
