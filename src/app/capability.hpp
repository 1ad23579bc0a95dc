#pragma once

// What the window "main" may call of the desktop layer and its plugins.

#include <memory>

#include "desktop/permissions.hpp"

namespace app {

// The main window's capability: its own pages, the core modules' default
// sets, the dialog, opener, process and updater plugins, and restarting.
desktop::Capability main_capability();

// The capability resolved into the authority every IPC call is checked
// against; built once, the same object for the whole run.
std::shared_ptr<const desktop::CommandAuthority> command_authority();

}  // namespace app
