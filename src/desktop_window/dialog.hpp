#pragma once

// Native GTK dialogs, shown modal over the window on the GTK main thread
// while the calling IPC thread goes on.

#include <nlohmann/json.hpp>

#include "desktop/invoke.hpp"
#include "desktop/window_module.hpp"

namespace desktop_window {

void show_dialog(desktop::DialogKind kind, const nlohmann::json& args, const desktop::ReplySink& reply);

}  // namespace desktop_window
