#pragma once

// The user interface's bindings module, written in TypeScript from the typed
// catalogue: one asynchronous function per command, the typed events, and a
// declaration for every named type. The page-side bridge it imports is
// "./bridge" (invoke, listen, unlisten).

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/commands.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"

namespace bindgen {

// "profile_set_proxy" gives "profileSetProxy"; "engine-progress" gives "engineProgress".
std::string camel_case(std::string_view name);

// How a type expression is spelled in the module (every integer width is a number).
std::string typescript_type(const catalogue::TypeExpr& type);

// The whole module's text.
std::string typescript(const std::vector<catalogue::CommandDescription>& commands,
                       const catalogue::EventRegistry& events, const catalogue::TypeCollection& types);

}  // namespace bindgen
