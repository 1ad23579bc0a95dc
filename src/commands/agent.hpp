#pragma once

// The agent integration commands of the MCP screen: readiness, the agent
// switch, registration with the Claude clients on demand, and the bridge state
// of the agent-enabled profiles; with their answer records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_api/records.hpp"
#include "supervisor/supervisor.hpp"
#include "base/result.hpp"
#include "catalogue/types.hpp"
#include "commands/command.hpp"
#include "desktop/task.hpp"
#include "mcp/hub.hpp"
#include "store/store.hpp"

namespace commands {

template <>
inline constexpr bool managed_state<mcp::McpHub> = true;

struct McpPreflight {
    bool enabled = false;
    bool uvx = false;
    bool claude = false;
    bool desktop_config = false;
    std::optional<std::string> src;
    std::string api_base;

    template <class F>
    void for_each_field(F&& f) const {
        f("enabled", enabled);
        f("uvx", uvx);
        f("claude", claude);
        f("desktop_config", desktop_config);
        f("src", src);
        f("api_base", api_base);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

struct McpSetupResult {
    bool code_ok = false;
    std::optional<std::string> code_error;
    bool desktop_ok = false;
    std::optional<std::string> desktop_error;
    bool needs_restart = false;
    std::string api_base;

    template <class F>
    void for_each_field(F&& f) const {
        f("code_ok", code_ok);
        f("code_error", code_error);
        f("desktop_ok", desktop_ok);
        f("desktop_error", desktop_error);
        f("needs_restart", needs_restart);
        f("api_base", api_base);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// The same state as the agent API's profile list, described for the interface.
struct McpProfileStatus : mcp::api::ProfileEntry {
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

McpPreflight mcp_preflight(const store::Store& store, const mcp::McpHub& hub);
// The switch changes at once; the stored key and the endpoint file follow
// only when the key could be stored.
Result<void> mcp_set_enabled(const store::Store& store, const mcp::McpHub& hub, bool enabled);
// Registers with the chosen clients, one registration at a time across the application.
desktop::Task<McpSetupResult> mcp_setup(store::Store store, mcp::McpHub hub, bool code, bool claude_desktop);
Result<std::vector<McpProfileStatus>> mcp_status(const store::Store& store, const supervisor::Supervisor& supervisor,
                                                 const mcp::McpHub& hub);

}  // namespace commands
