#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace analytics::log_targets {

inline constexpr std::string_view ANALYTICS = "radivedodere_roz::analytics";

}  // namespace analytics::log_targets
