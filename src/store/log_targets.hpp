#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace store::log_targets {

inline constexpr std::string_view SECRETS = "radivedodere_roz::secrets";
inline constexpr std::string_view STORE = "radivedodere_roz::store";

}  // namespace store::log_targets
