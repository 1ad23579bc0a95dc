#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace mcp::api::log_targets {

inline constexpr std::string_view API = "radivedodere_roz::mcp::api";

}  // namespace mcp::api::log_targets
