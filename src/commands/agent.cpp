/*
 * Backs the MCP screen with four operations: probing the environment, switching the agent API on
 * or off, registering with the Claude clients and listing the profiles' bridge state. The on/off
 * flag is shared through the hub, so the switch and the readiness probe see the same value.
 * Registration leaves the calling thread for the blocking pool and reports each client separately.
 * The type_reference functions describe the answer records to the catalogue.
 */
#include "commands/agent.hpp"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "agent_api/routes.hpp"
#include "desktop/runtime.hpp"
#include "mcp/claude_config.hpp"
#include "catalogue/record.hpp"

namespace commands {

namespace {

// Passed to all three type_reference functions below, so the records are registered under one
// module path.
constexpr std::string_view MODULE = "radivedodere_roz::commands";

}  // namespace

McpPreflight mcp_preflight(const store::Store& store, const mcp::McpHub& hub) {
    McpPreflight out;
    std::error_code ec;
    auto config = mcp::claude_config::desktop_config_path();
    // `config` is tested before it is dereferenced, as there may be no path. With `ec` given, a
    // file system error reads as false instead of throwing.
    out.desktop_config = config && std::filesystem::is_regular_file(*config, ec);
    // Relaxed order is enough to read the flag by itself; it orders no other memory between
    // threads.
    out.enabled = hub.enabled->load(std::memory_order_relaxed);
    out.uvx = mcp::claude_config::find_exe("uvx", "UVX_PATH").has_value();
    out.claude = mcp::claude_config::find_exe("claude", "CLAUDE_PATH").has_value();
    out.src = mcp::claude_config::resolve_src(store);
    out.api_base = hub.api_base();
    return out;
}

Result<void> mcp_set_enabled(const store::Store& store, const mcp::McpHub& hub, bool enabled) {
    hub.enabled->store(enabled, std::memory_order_relaxed);
    TRY(store.set_config("mcp_enabled", enabled ? "1" : "0"));
    if (enabled) hub.write_endpoint_file();
    else mcp::McpHub::remove_endpoint_file();
    return {};
}

// `store` and `hub` are taken by value so that the coroutine owns them while suspended; references
// could outlive what the caller passed. They are then moved into the work.
desktop::Task<McpSetupResult> mcp_setup(store::Store store, mcp::McpHub hub, bool code, bool claude_desktop) {
    // The tools may take up to a minute: on the blocking pool, never on the thread that delivers calls.
    auto work = [store = std::move(store), hub = std::move(hub), code, claude_desktop] {
        // Named so that the hold lasts until the lambda returns, covering both writes; an unnamed
        // temporary would be gone after this statement.
        const auto held = mcp::claude_config::hold_registrations();
        McpSetupResult out;
        out.api_base = hub.api_base();
        // The clients are handled independently: a failure here is kept as text and the Desktop
        // step still runs. A client that was not chosen keeps its ok flag false and its error
        // empty, which tells it apart from a failed one.
        if (code) {
            if (auto done = mcp::claude_config::write_claude_code(store)) out.code_ok = true;
            else out.code_error = done.error().text();
        }
        if (claude_desktop) {
            if (auto done = mcp::claude_config::write_claude_desktop(store)) out.desktop_ok = out.needs_restart = true;
            else out.desktop_error = done.error().text();
        }
        return out;
    };
    auto out = co_await desktop::spawn_blocking(std::move(work));
    co_return out;
}

Result<std::vector<McpProfileStatus>> mcp_status(const store::Store& store, const supervisor::Supervisor& supervisor,
                                                 const mcp::McpHub& hub) {
    auto entries = TRY(mcp::api::agent_profiles({store, supervisor, hub}));
    std::vector<McpProfileStatus> out;
    out.reserve(entries.size());
    // McpProfileStatus adds no fields, so the braces fill its ProfileEntry base by moving the
    // entry into it.
    for (auto& entry : entries) out.push_back({std::move(entry)});
    return out;
}

catalogue::TypeExpr McpPreflight::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::record_reference<McpPreflight>(
        types, MODULE, "McpPreflight", doc({"Environment readiness for the Vorne Ads MCP integration (MCP panel)."}),
        {
            {.name = "enabled", .doc = doc({"Whether the Vorne Ads Server is enabled."})},
            {.name = "uvx", .doc = doc({"`uvx` present (runs the wrapper)."})},
            {.name = "claude", .doc = doc({"`claude` CLI present (Claude Code wiring)."})},
            {.name = "desktop_config", .doc = doc({"Claude Desktop config file exists already."})},
            {.name = "src", .doc = doc({"Resolved wrapper source (`uvx --from`), or null if unresolved."})},
            {.name = "api_base", .doc = doc({"The loopback API base the wrapper / extension talk to."})},
        });
}

catalogue::TypeExpr McpSetupResult::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    // Only `needs_restart` gets a doc text; the other five fields that for_each_field visits have
    // no entry here.
    return catalogue::record_reference<McpSetupResult>(
        types, MODULE, "McpSetupResult",
        doc({"Result of wiring the `vorne-ads-mcp` entry into the selected Claude clients."}),
        {
            {.name = "needs_restart",
             .doc = doc({"True if Claude Desktop was written (restart needed to pick it up)."})},
        });
}

catalogue::TypeExpr McpProfileStatus::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<McpProfileStatus>(
        types, MODULE, "McpProfileStatus",
        catalogue::doc({"One MCP-enabled profile's bridge state (DuradAvuzida MCP panel) — running or",
                        "not (MCP works without the browser since the token + proxy live in the DB)."}));
}

}  // namespace commands
