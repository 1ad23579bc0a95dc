#pragma once

// Where the agent API meets the launch and the stop: the hub seen as the
// supervisor's agent link, and the id of the ads extension copy a launch
// stages into a profile.

#include <cstdint>
#include <optional>
#include <string>

#include "mcp/hub.hpp"
#include "supervisor/agent.hpp"

namespace mcp::api {

// The switch, the API base and the token removal of the hub (copies share its state).
supervisor::AgentLink agent_link(const McpHub& hub);

// The engine's id of the profile's staged ads extension: an unpacked
// extension's id comes from its folder, which is the same for every launch of
// the profile. None when the profile's folder cannot be named.
std::optional<std::string> staged_extension_id(std::int64_t profile_id);

}  // namespace mcp::api
