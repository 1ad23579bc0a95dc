#pragma once

// The typed catalogue of the IPC boundary, read off the one command table the
// dispatcher serves and the application's typed events: what the user
// interface's bindings are generated from, and where typed emits find their
// event names.

#include <vector>

#include "catalogue/commands.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"

namespace command_catalogue {

// Every command of the table, in table order; registers in `types` every named
// type an argument or result reaches (and ErrorCode, through the inline
// ApiError of every command that can fail).
std::vector<catalogue::CommandDescription> export_(catalogue::TypeCollection& types);

using commands::event_types;

struct Catalogue {
    catalogue::TypeCollection types;
    std::vector<catalogue::CommandDescription> commands;
    // Mounted as managed state by the setup hook; typed emits resolve their names here.
    catalogue::EventRegistry events;
};

// The commands, then the events, so types are recorded in that order.
Catalogue build();

}  // namespace command_catalogue
