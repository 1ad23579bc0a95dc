#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace supervisor::log_targets {

inline constexpr std::string_view SUPERVISOR = "radivedodere_roz::supervisor";

}  // namespace supervisor::log_targets
