#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace logging::log_targets {

inline constexpr std::string_view DESKTOP = "radivedodere_roz::desktop";

}  // namespace logging::log_targets
