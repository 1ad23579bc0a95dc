#pragma once

// What the launch and the stop need of the agent integration. The agent
// module registers one in managed state when its hub exists; without one the
// agent steps are skipped (no ads extension staged, no token to drop).

#include <cstdint>
#include <functional>
#include <string>

namespace supervisor {

struct AgentLink {
    // The agent switch, read at each launch.
    std::function<bool()> switch_on;
    // "http://127.0.0.1:<port>" of the local agent API.
    std::function<std::string()> api_base;
    // Drops the access token handed over for the profile.
    std::function<void(std::int64_t profile_id)> remove_token;
};

}  // namespace supervisor
