#pragma once

// The interface's files as the executable carries them, and the policy its
// pages are served with.

#include <string_view>

#include "desktop/assets.hpp"
#include "desktop/window.hpp"

namespace app {

// Scripts only from the application's origin or by their hash; connections
// only back to it (and the IPC scheme); images and fonts also as data URLs.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' asset: data:; font-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc:";

desktop::AssetTable interface_assets();

// The default window icon: icons/32x32.png as raw pixels, decoded by the build.
inline constexpr int WINDOW_ICON_SIZE = 32;
desktop::RawPicture default_window_icon();

}  // namespace app
