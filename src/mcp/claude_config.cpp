/*
 * Finds the tools and the server source, builds the command that starts the server and registers
 * it with Claude Code and Claude Desktop. Both writers use the same lookups and spawn_command, so
 * both clients get the same command. They differ in the last step: Claude Code is changed through
 * its own command line, Claude Desktop by rewriting its JSON file. The writers do not take the
 * registration lock themselves; a caller holds it around them, as auto_setup does.
 */
#include "mcp/claude_config.hpp"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <system_error>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "desktop/process.hpp"

namespace mcp::claude_config {

namespace fs = std::filesystem;

namespace {

// A tool that hangs (waiting for a login, say) must not hold its caller for ever.
constexpr std::chrono::seconds TOOL_LIMIT{60};

// A value that is not valid UTF-8 counts as unset, so callers move on to their next source.
std::optional<std::string> unicode_env(const char* name) {
    auto value = base::env_var(name);
    if (value && base::is_valid_utf8(*value)) return value;
    return std::nullopt;
}

std::optional<fs::path> user_config_root() {
#if defined(__APPLE__)
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home / "Library/Application Support";
#else
    // A relative value is ignored, since its meaning would change with the working directory.
    if (auto xdg = base::env_var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home / ".config";
#endif
}

// The whole configuration document: an empty object when the file is missing or blank.
Result<base::json::Tree> read_desktop_config(const fs::path& file) {
    std::error_code ec;
    // Only a file known to be missing counts as empty. Other trouble, such as a denied folder,
    // goes on to read_file, whose error stops the rewrite instead of letting an empty document
    // replace the user's settings.
    if (fs::status(file, ec).type() == fs::file_type::not_found) return base::json::Tree(base::json::Json::object());
    auto text = TRY(base::read_file(file));
    if (base::trim(text).empty()) return base::json::Tree(base::json::Json::object());
    auto doc = TRY(base::with_context(base::json::parse(text), "config is not JSON", base::Cause::Message));
    // A rewrite would keep only the last of the values given for a key: the others would be lost.
    if (doc.any_repeated()) return fail("the configuration gives a key twice");
    return base::json::Tree(std::move(doc.value));
}

}  // namespace

// Tries the variable, then the PATH, then usual install folders, and returns the first executable
// found. A variable that names something not executable is passed over without an error. The fixed
// folders help when the program is started from a desktop, where PATH is often shorter than in a
// shell.
std::optional<fs::path> find_exe(std::string_view name, const char* variable) {
    if (auto override_path = unicode_env(variable); override_path && base::is_executable_file(*override_path))
        return fs::path(*override_path);
    if (auto on_path = base::find_executable(name)) return on_path;
    std::vector<fs::path> folders = {"/opt/homebrew/bin", "/usr/local/bin"};
    if (auto home = paths::home_dir()) {
        folders.push_back(*home / ".local/bin");
        folders.push_back(*home / ".cargo/bin");
    }
    for (const auto& folder : folders)
        if (base::is_executable_file(folder / name)) return folder / name;
    return std::nullopt;
}

std::unique_lock<std::mutex> hold_registrations() {
    // One mutex for the whole process, made on the first call. The lock lasts as long as the
    // caller keeps the returned object, and a thread that holds it must not call this again: the
    // mutex is not recursive.
    static std::mutex registrations;
    return std::unique_lock(registrations);
}

// The environment wins over the stored value, and a blank text in either counts as unset. The text
// comes back as it was given, untrimmed.
std::optional<std::string> resolve_src(const store::Store& store) {
    if (auto env = unicode_env("VORNE_MCP_SERVER_SRC"); env && !base::trim(*env).empty()) return env;
    if (auto stored = store.get_config("mcp_server_src"); stored && *stored && !base::trim(**stored).empty())
        return **stored;
    return std::nullopt;
}

// Returns the program and its arguments apart, because the Desktop file stores them under separate
// keys. A runner /usr/local/bin/uvx with source S gives that path and the arguments --from S
// --with socksio, then the server's name.
std::pair<std::string, std::vector<std::string>> spawn_command(const fs::path& runner, std::string_view src) {
    return {base::to_utf8_lossy(runner.native()),
            {"--from", std::string(src), "--with", "socksio", std::string(SERVER_NAME)}};
}

std::optional<fs::path> desktop_config_path() {
    auto root = user_config_root();
    if (!root) return std::nullopt;
    return *root / "Claude" / "claude_desktop_config.json";
}

// Everything the new entry needs is looked up before the old ones are removed, so a missing tool
// or source leaves an existing registration as it was.
Result<void> write_claude_code(const store::Store& store) {
    auto claude = find_exe("claude", "CLAUDE_PATH");
    if (!claude) return fail("`claude` CLI not found (install Claude Code or set CLAUDE_PATH)");
    auto runner = find_exe("uvx", "UVX_PATH");
    if (!runner) return fail("`uvx` not found (install uv or set UVX_PATH)");
    auto src = resolve_src(store);
    if (!src) return fail("vorne-ads-mcp source not found (set VORNE_MCP_SERVER_SRC)");
    auto command = spawn_command(*runner, *src);

    // Whether an old entry was there to remove does not matter.
    for (auto name : {SERVER_NAME, LEGACY_SERVER_NAME})
        (void)desktop::run_captured(*claude, {"mcp", "remove", std::string(name), "--scope", "user"}, TOOL_LIMIT);

    // The "--" ends the options of `claude mcp add`; without it, --from and --with would be read
    // as its own instead of being passed to uvx.
    std::vector<std::string> add = {"mcp", "add", std::string(SERVER_NAME), "--scope", "user", "--", command.first};
    add.insert(add.end(), command.second.begin(), command.second.end());
    const auto out = TRY(base::with_context(desktop::run_captured(*claude, add, TOOL_LIMIT),
                                            "failed to run `claude mcp add`", base::Cause::Message));
    // TRY above covers a tool that could not be run; one that ran and exited with a failure is
    // reported here with its error output.
    if (out.status.success()) return {};
    auto message = base::to_utf8_lossy(out.stderr_text);
    return fail("`claude mcp add` failed: " + std::string(base::trim(message)));
}

Result<void> write_claude_desktop(const store::Store& store) {
    auto runner = find_exe("uvx", "UVX_PATH");
    if (!runner) return fail("`uvx` not found (install uv or set UVX_PATH)");
    auto src = resolve_src(store);
    if (!src) return fail("vorne-ads-mcp source not found (set VORNE_MCP_SERVER_SRC)");
    auto command = spawn_command(*runner, *src);
    auto path = desktop_config_path();
    if (!path) return fail("cannot resolve Claude Desktop config path");

    // A linked configuration (kept in a dotfiles folder, say) stays linked: the file it names is replaced.
    fs::path file = *path;
    std::error_code ec;
    // If the link cannot be resolved, `file` stays the link's own path.
    if (fs::is_symlink(file, ec))
        if (auto target = fs::canonical(file, ec); !ec) file = target;

    auto config = TRY(read_desktop_config(file));
    auto& doc = config.value;
    if (!doc.is_object()) return fail("claude_desktop_config.json is not a JSON object");
    // The document is edited in place, so other settings and servers are carried over. A value of
    // the wrong kind is refused below, not overwritten.
    if (!doc.contains("mcpServers")) doc["mcpServers"] = base::json::Json::object();
    auto& servers = doc["mcpServers"];
    if (!servers.is_object()) return fail("mcpServers is not a JSON object");
    // The entries replaced were read from the file: they are freed as trees.
    if (auto legacy = servers.find(LEGACY_SERVER_NAME); legacy != servers.end()) {
        base::json::free_tree(*legacy);
        servers.erase(legacy);
    }
    // Indexing creates the entry when it is absent, so the same lines serve a first registration
    // and a renewal.
    auto& entry = servers[std::string(SERVER_NAME)];
    base::json::free_tree(entry);
    entry = {{"args", command.second}, {"command", command.first}};

    TRY(base::create_dirs(file.parent_path()));
    std::string bytes;
    // The text is built in full before the file is touched, so a document that cannot be
    // serialised becomes an ordinary error and leaves the old file in place.
    try {
        bytes = doc.dump(2);
    } catch (const std::exception& e) {
        return fail(AppError::json(e.what()));
    }
    // Other servers' entries often carry keys in their "env": a file kept private stays private.
    std::optional<mode_t> mode;
    // A file with mode 0600 passes 0600 on; for a file that does not exist yet, `mode` stays
    // empty.
    if (auto st = fs::status(file, ec); !ec && fs::exists(st)) mode = static_cast<mode_t>(st.permissions() & fs::perms::mask);
    return paths::atomic_write(file, bytes, mode);
}

}  // namespace mcp::claude_config
