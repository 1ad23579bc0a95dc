#pragma once

// The application context: the fixed data the desktop layer is handed
// before its event loop starts (the window "main", the commands it may call,
// the interface's files).

#include <cstddef>
#include <memory>

#include "base/result.hpp"
#include "desktop/assets.hpp"
#include "desktop/permissions.hpp"
#include "desktop/window.hpp"

namespace app {

struct AppContext {
    desktop::WindowSettings window;
    std::shared_ptr<const desktop::CommandAuthority> authority;
    std::shared_ptr<const desktop::AssetTable> assets;
};

inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

// Assembles the context on a thread of its own with an 8 MiB stack and waits
// for it. Fails only when that thread cannot be started.
Result<AppContext> create_context(desktop::AssetTable assets);

}  // namespace app
