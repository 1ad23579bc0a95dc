/*
 * Registers the server with the Claude clients it finds and stores a signature so that later
 * starts can skip the work. The stored switch, the signature and the presence of uvx are checked
 * first, and each can end the run early. The two clients are then tried independently: a failure
 * in one is logged and the other still gets its turn.
 */
#include "mcp/auto_setup.hpp"

#include <system_error>

#include "logging/log.hpp"
#include "mcp/claude_config.hpp"
#include "mcp/hub.hpp"
#include "mcp/log_targets.hpp"

namespace mcp {

namespace {

constexpr auto TARGET = log_targets::MCP;
// Bumped when the registration changes, so that every install registers again once.
constexpr std::string_view SETUP_SIG = "v2-noenv-vorne-ads-mcp";

}  // namespace

void auto_setup(const store::Store& store) {
    if (!stored_switch(store)) return;
    // Taken before the signature is read and held to the end, so a call that waited here sees what
    // the earlier one stored.
    const auto held = claude_config::hold_registrations();
    // A failed read or a missing value counts as not yet registered.
    if (auto sig = store.get_config("mcp_setup_sig"); sig && *sig && **sig == SETUP_SIG) return;
    if (!claude_config::find_exe("uvx", "UVX_PATH")) {
        LOG_INFO(TARGET, "MCP: uvx not found; skipping Claude auto-setup");
        return;
    }

    bool registered = false;
    if (claude_config::find_exe("claude", "CLAUDE_PATH")) {
        if (auto done = claude_config::write_claude_code(store)) {
            LOG_INFO(TARGET, "MCP: registered vorne-ads-mcp in Claude Code");
            registered = true;
        } else {
            LOG_WARN(TARGET, "MCP: Claude Code setup skipped: " + done.error().text());
        }
    }
    // Only a Claude Desktop that is installed gets the entry: its file is never created here.
    auto path = claude_config::desktop_config_path();
    std::error_code ec;
    if (path && std::filesystem::is_regular_file(*path, ec)) {
        if (auto done = claude_config::write_claude_desktop(store)) {
            LOG_INFO(TARGET, "MCP: registered vorne-ads-mcp in Claude Desktop (restart needed)");
            registered = true;
        } else {
            LOG_WARN(TARGET, "MCP: Claude Desktop setup skipped: " + done.error().text());
        }
    }
    // One successful client is enough to store the signature; with none, the next start tries
    // again.
    if (registered) (void)store.set_config("mcp_setup_sig", SETUP_SIG);
}

}  // namespace mcp
