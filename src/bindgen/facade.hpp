#pragma once

// The user interface's command facade, written beside the bindings: `api`, the
// one method per command the screens call (wrapped commands unwrapped into a
// value or an ApiError), `tracker`, and `plugins`, the framework's plugin
// commands of the update flow. It imports the bindings ("./bindings"), the
// bridge ("./bridge") and its hand-written half ("./apiRuntime").

#include <string>
#include <vector>

#include "base/result.hpp"
#include "catalogue/commands.hpp"

namespace bindgen {

// Fails for a command the facade has no method name for, and for a name
// whose command is gone.
Result<std::string> facade(const std::vector<catalogue::CommandDescription>& commands);

}  // namespace bindgen
