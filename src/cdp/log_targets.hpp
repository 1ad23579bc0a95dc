#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace cdp::log_targets {

inline constexpr std::string_view CDP = "radivedodere_roz::cdp";
inline constexpr std::string_view SUPERVISOR = "radivedodere_roz::supervisor";

}  // namespace cdp::log_targets
