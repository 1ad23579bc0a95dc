// Screen detection against a real X server. Its own process: the display is
// opened once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "engine/display.hpp"
#include "support/temp_dir.hpp"

using engine::display::ScreenInfo;
using namespace std::chrono_literals;

TEST(EngineDisplayXvfb, DetectsThePrimaryMonitorOfTheServer) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::TempDir dir;
    auto number_file = dir / "display";
    // Xvfb picks a free display number and writes it to fd 3.
    auto server = desktop::Child::spawn(
        "/bin/sh", {"-c", R"(exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1440x900x24 3>"$0")", number_file.string()},
        desktop::SpawnOptions::discard_output());
    ASSERT_TRUE(server) << server.error().text();

    std::string number;
    for (int i = 0; i < 200 && number.empty(); ++i) {
        auto text = testsupport::read_file(number_file);
        if (text.ends_with('\n')) number = text.substr(0, text.size() - 1);
        else std::this_thread::sleep_for(25ms);
    }
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    testsupport::ScopedEnv display("DISPLAY", (":" + number).c_str());
    testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);

    desktop::AppHandle app;
    auto monitor = app.primary_monitor();
    auto screen = ScreenInfo::detect(app);
    server->kill();
    server->wait();

    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->width, 1440);
    EXPECT_EQ(monitor->height, 900);
    // Without a window manager the work area is the whole screen: the taskbar clamps to 1.
    EXPECT_EQ(screen, (ScreenInfo{1440, 900, 1.0, 1}));
}
