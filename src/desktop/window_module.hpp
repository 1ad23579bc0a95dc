#pragma once

// The window and its native dialogs live in a module of their own, loaded
// when the window opens: a process that serves its interface on the loopback
// interface never maps the web view's libraries.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/invoke.hpp"
#include "desktop/permissions.hpp"
#include "desktop/window.hpp"

namespace desktop {

// Which kind of native dialog a "dialog" plugin command shows.
enum class DialogKind { Message, Open, Save };

struct WindowModule {
    Result<int> (*run_window)(AppHandle app, InvokeHandler handler, std::shared_ptr<const AssetTable> assets,
                              std::shared_ptr<const CommandAuthority> authority, WindowSettings settings);
    bool (*window_is_open)();
    // Shows the dialog on the window's main thread and answers `reply` from there.
    void (*show_dialog)(DialogKind kind, const nlohmann::json& args, const ReplySink& reply);
};

// The module's file, beside the executable, and the function it exports.
inline constexpr const char* WINDOW_MODULE_FILE = "libduradavuzida-window.so";
inline constexpr const char* WINDOW_MODULE_ENTRY = "duradavuzida_window_module";
using WindowModuleEntry = const WindowModule* (*)();

}  // namespace desktop
