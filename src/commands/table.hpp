#pragma once

// The commands the user interface may invoke, each described once, in the
// order of the typed catalogue; the dispatcher and the catalogue read them here.

#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace commands {

std::span<const Command> command_table();

// The command of exactly this name (byte for byte), or none.
const Command* find_command(std::string_view name);

}  // namespace commands
