#pragma once

// The four handlers of the local agent API and the rule for the proxy URL an
// agent is given. Each answers a status and, for 200, a JSON body; the HTTP
// layer has already read and checked the request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_api/records.hpp"
#include "supervisor/supervisor.hpp"
#include "base/result.hpp"
#include "mcp/hub.hpp"
#include "store/profile.hpp"
#include "store/store.hpp"

namespace mcp::api {

// The collaborators of one request, from managed state.
struct Agents {
    const store::Store& store;
    const supervisor::Supervisor& supervisor;
    const McpHub& hub;
};

struct Reply {
    unsigned status = 200;
    std::string body;  // JSON, or empty
};

// With `only`, the profiles it accepts (a page sees its own profile alone).
Reply list_profiles(const Agents& agents, const std::function<bool(std::int64_t)>& only = {});
Reply session(const Agents& agents, std::int64_t id);
Reply connect(const Agents& agents, const ConnectReq& request);
Reply disconnect(const Agents& agents, const DisconnectReq& request);

// A running profile's own proxy URL (none when it launched direct), else the
// URL of its library proxy; none when there is none or it cannot be read.
std::optional<std::string> proxy_url_for(const supervisor::Supervisor& supervisor, const store::Store& store,
                                         const store::profile::Profile& profile);

// The profiles that take part in the integration, in store order, with their
// token and proxy state; the profile list and the `mcp_status` command answer these.
Result<std::vector<ProfileEntry>> agent_profiles(const Agents& agents);

// Same length and same bytes, in a time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b);

}  // namespace mcp::api
