#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace mcp::log_targets {

inline constexpr std::string_view MCP = "radivedodere_roz::mcp";

}  // namespace mcp::log_targets
