#pragma once

// Native GTK dialogs, shown modal over the window on the GTK main thread
// while the calling IPC thread goes on.

#include <nlohmann/json.hpp>

#include "desktop/invoke.hpp"
#include "desktop/window_module.hpp"

namespace desktop {

void show_dialog(DialogKind kind, const nlohmann::json& args, const ReplySink& reply);

}  // namespace desktop
