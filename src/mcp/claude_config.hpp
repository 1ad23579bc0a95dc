#pragma once

// Registration of the agent server "vorne-ads-mcp" with the two Claude
// clients: Claude Code through its `claude` tool, Claude Desktop by merging an
// entry into its configuration file. The server runs through `uvx` from a
// local source folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "store/store.hpp"

namespace mcp::claude_config {

inline constexpr std::string_view SERVER_NAME = "vorne-ads-mcp";
inline constexpr std::string_view LEGACY_SERVER_NAME = "vorne-meta-ads";

// The override named by `variable` when it is an executable regular file,
// else the first executable `name` on PATH, else in the usual install folders
// ("/opt/homebrew/bin", "/usr/local/bin", ~/.local/bin, ~/.cargo/bin).
std::optional<std::filesystem::path> find_exe(std::string_view name, const char* variable);

// The server's source folder: VORNE_MCP_SERVER_SRC, else "mcp_server_src",
// each only when not blank, returned untrimmed.
std::optional<std::string> resolve_src(const store::Store& store);

// The command that starts the server: the runner as program text and its five arguments.
std::pair<std::string, std::vector<std::string>> spawn_command(const std::filesystem::path& runner,
                                                               std::string_view src);

// "Claude/claude_desktop_config.json" in the per-user configuration folder,
// whether or not it exists.
std::optional<std::filesystem::path> desktop_config_path();

// Held for each registration run, on demand or at start: the tools and the
// configuration file see one registration at a time.
std::unique_lock<std::mutex> hold_registrations();

// Replaces the user-scope registration in Claude Code (the legacy name goes too).
Result<void> write_claude_code(const store::Store& store);

// Sets the server's entry under "mcpServers" in Claude Desktop's
// configuration (created when missing), drops the legacy entry and keeps
// everything else; the file is replaced whole or left as it was (also when it
// gives a key twice, whose earlier values a rewrite would lose).
Result<void> write_claude_desktop(const store::Store& store);

}  // namespace mcp::claude_config
