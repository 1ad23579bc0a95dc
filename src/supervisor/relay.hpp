#pragma once

// Whether a launch needs a local relay for its proxy, and starting it: the
// engine's proxy flag carries no credentials, so a proxy with a user name or
// password is reached through a SOCKS listener on 127.0.0.1 that adds them.

#include <optional>
#include <string>

#include "profile_files/profile_paths.hpp"
#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "desktop/task.hpp"
#include "engine/proxy.hpp"

namespace supervisor {

struct RelaySetup {
    // What the engine's command line connects through; none: direct.
    std::optional<engine::proxy::ProxyConfig> proxy;
    std::optional<desktop::Child> relay;
    // What the agent integration is told to use for this profile.
    std::optional<std::string> mcp_proxy_url;
};

// Direct, the proxy itself, or a relay that already accepts connections
// (waited for at most `relay_ready_secs`). A relay that never became ready is
// killed and reaped before the error returns.
desktop::Task<Result<RelaySetup>> setup_relay(desktop::AppHandle app, ProfilePaths paths,
                                              std::optional<engine::proxy::ProxyConfig> proxy);

// Kills and reaps the relay, if any; never fails.
void kill_relay(std::optional<desktop::Child>& relay);

}  // namespace supervisor
