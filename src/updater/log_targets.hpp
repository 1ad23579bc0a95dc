#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace updater::log_targets {

inline constexpr std::string_view UPDATER = "radivedodere_roz::updater";

}  // namespace updater::log_targets
