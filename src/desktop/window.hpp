#pragma once

// The application's window: one web view showing the interface from the
// asset table under the application's own scheme, with the IPC bridge. The
// window runs the event loop on the calling thread, which must be the main
// thread, until it closes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/invoke.hpp"
#include "desktop/permissions.hpp"

namespace desktop {

// A picture in raw pixels: 4 bytes each (red, green, blue, straight alpha),
// rows from top to bottom.
struct RawPicture {
    std::string_view rgba;
    int width = 0;
    int height = 0;
};

struct WindowSettings {
    std::string label = "main";
    std::string title = "DuradAvuzida";
    int width = 1200;
    int height = 720;
    int min_width = 1200;
    int min_height = 720;
    // The start page among the assets.
    std::string url = "index.html";
    // The window's icon (none when empty); its pixels outlive the window.
    RawPicture icon;
    // Run once on the main thread when the loop has started and the window
    // exists, before the page's first call is delivered.
    std::function<void()> on_ready;
};

// Whether the window's event loop runs (dialogs need it).
bool window_is_open();

// The scheme and origin the interface is served under.
inline constexpr const char* APP_SCHEME = "duradavuzida";
inline constexpr const char* APP_ORIGIN = "duradavuzida://localhost";

// Opens the window and runs the event loop until the window is closed or a
// quit is requested (`request_quit`), then answers the exit status. Plugin
// commands are checked against `authority`, as the window `settings.label`.
// Fails when there is no display to open it on.
Result<int> run_window(AppHandle app, InvokeHandler handler, std::shared_ptr<const AssetTable> assets,
                       std::shared_ptr<const CommandAuthority> authority, WindowSettings settings);

}  // namespace desktop
