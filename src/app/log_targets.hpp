#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace app::log_targets {

inline constexpr std::string_view APP = "radivedodere_roz";

}  // namespace app::log_targets
