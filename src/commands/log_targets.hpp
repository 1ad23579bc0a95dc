#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace commands::log_targets {

inline constexpr std::string_view COMMANDS = "radivedodere_roz::commands";

}  // namespace commands::log_targets
