/*
 * Checks the registration of an MCP server with Claude Code and Claude Desktop. Claude Code is
 * registered by running its command-line tool, replaced here by a fake that records its arguments;
 * Claude Desktop by merging an entry into a JSON file. Both routes need the uvx program and a
 * source folder, which are looked up through the environment and then other places, so the fixture
 * sets up a machine of its own. The last test drives auto_setup, which joins both routes and
 * stores a signature to avoid registering again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "mcp/auto_setup.hpp"
#include "mcp/claude_config.hpp"
#include "support/assert.hpp"
#include "support/fake_tool.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::FakeReply;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::write_file;

namespace cc = mcp::claude_config;

namespace {

// Fails `claude mcp add` with a message; the removals still succeed.
FakeReply add_fails(std::string_view stderr_text) {
    // The snippet is run by the fake tool's shell, where $2 is the word after mcp, so remove falls
    // through to the ordinary reply. Quoting keeps spaces and newlines in the text, and printf
    // with %s prints it without interpreting percent signs or backslashes.
    return {0, "", "", "[ \"$2\" = add ] && { printf '%s' " + testsupport::shell_quoted(stderr_text) + " >&2; exit 1; }"};
}

}  // namespace

// A machine of our own: PATH holds only the fake tools, an empty home, its own
// configuration folder, the server source set in the environment.
class Claude : public testsupport::StoreTest, public testsupport::FakeMachine {
protected:
    // The space in the folder name shows up any place where the arguments are joined into one
    // string and split again.
    ScopedEnv src{"VORNE_MCP_SERVER_SRC", "/opt/vorne mcp"};
    fs::path desktop_file = machine / "config/Claude/claude_desktop_config.json";

    fs::path uvx() const { return machine / "bin/uvx"; }
    // The entry expected in the desktop file. Its args must match the source set above; the outer
    // braces become an object because each inner list is a name and a value.
    json entry() const {
        return {{"args", {"--from", "/opt/vorne mcp", "--with", "socksio", "vorne-ads-mcp"}},
                {"command", uvx().string()}};
    }
};

TEST_F(Claude, ExecutablesAreFoundByOverrideThenPathThenInstallFolders) {
    auto plain = machine / "plain-file";
    write_file(plain, "not a program");
    auto program = machine / "program";
    write_file(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(machine / "home/.cargo/bin");
    fs::create_directories(machine / "home/.local/bin");
    // This copy lacks the execute bit and the one in .cargo/bin has it, so a search that tests
    // only for existence could return the wrong file.
    write_file(machine / "home/.local/bin/uvx", "not a program");
    write_file(machine / "home/.cargo/bin/uvx", "");
    fs::permissions(machine / "home/.cargo/bin/uvx", fs::perms::owner_all);

    struct Case {
        std::optional<std::string> override_path;
        bool on_path;
        std::optional<fs::path> found;
        std::string_view why;
    };
    // An unusable override does not end the search: the copy on PATH is still found.
    const Case cases[] = {
        {program.string(), true, program, "an executable override wins"},
        {plain.string(), true, uvx(), "an override that may not be executed is passed over"},
        {(machine / "bin").string(), true, uvx(), "an override naming a folder is passed over"},
        {(machine / "missing").string(), true, uvx(), "an override naming nothing is passed over"},
        {"", true, uvx(), "an empty override is passed over"},
        {std::nullopt, false, machine / "home/.cargo/bin/uvx",
         "not on PATH: the install folders under home, a file that may not be executed passed over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A runner left on PATH by an earlier row would hide the install folders from the last
        // one.
        fs::remove(uvx());
        if (c.on_path) tools.add("uvx");
        ScopedEnv override_env("UVX_PATH", c.override_path ? c.override_path->c_str() : nullptr);
        EXPECT_EQ(cc::find_exe("uvx", "UVX_PATH"), c.found);
    }

    // Only the file without execute permission is left now, and it must not be returned.
    fs::remove(machine / "home/.cargo/bin/uvx");
    fs::remove(uvx());
    EXPECT_EQ(cc::find_exe("uvx", "UVX_PATH"), std::nullopt);
}

TEST_F(Claude, SourceFolderComesFromTheEnvironmentThenTheStore) {
    struct Case {
        const char* env;
        std::optional<std::string> stored;
        std::optional<std::string> src;
        std::string_view why;
    };
    // Trimming only decides whether a value is blank; a value that counts is returned with its
    // spaces.
    const Case cases[] = {
        {" /env/src ", "/stored/src", " /env/src ", "the variable wins and is not trimmed"},
        {"  ", "/stored/src", "/stored/src", "a blank variable counts as unset"},
        {nullptr, " /stored/src", " /stored/src", "the stored folder, untrimmed"},
        {nullptr, " \t", std::nullopt, "a blank stored value counts as none"},
        {nullptr, std::nullopt, std::nullopt, "neither"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedEnv env("VORNE_MCP_SERVER_SRC", c.env);
        // Without the delete, the last row would see the value stored by the row before it instead
        // of none.
        exec("DELETE FROM app_config WHERE key = 'mcp_server_src'");
        if (c.stored) ASSERT_OK(store.set_config("mcp_server_src", *c.stored));
        EXPECT_EQ(cc::resolve_src(store), c.src);
    }
}

TEST_F(Claude, CodeRegistrationRunsTheToolWithArgumentVectors) {
    tools.add("uvx");
    tools.add("claude");
    ASSERT_OK(cc::write_claude_code(store));

    using Args = std::vector<std::string>;
    // The removals come before the add: one clears an earlier registration under the same name,
    // the other the legacy name. What follows -- is the command to register, so --from and --with
    // belong to uvx.
    const std::vector<Args> expected = {
        {"mcp", "remove", "vorne-ads-mcp", "--scope", "user"},
        {"mcp", "remove", "vorne-meta-ads", "--scope", "user"},
        {"mcp", "add", "vorne-ads-mcp", "--scope", "user", "--", uvx().string(), "--from", "/opt/vorne mcp", "--with",
         "socksio", "vorne-ads-mcp"},
    };
    EXPECT_EQ(tools.calls_of("claude"), expected);
    EXPECT_TRUE(tools.calls_of("uvx").empty()) << "the runner is registered, not run";
}

TEST_F(Claude, CodeRegistrationFailuresAreMessages) {
    auto not_executable = machine / "claude-text";
    write_file(not_executable, "#!/bin/sh\n");
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    auto no_interpreter = machine / "claude-broken";
    // The execute bit lets the lookup accept this file, but its interpreter does not exist, so
    // starting it fails with ENOENT, the os error 2 of the last row.
    write_file(no_interpreter, "#!/nonexistent/sh\n");
    fs::permissions(no_interpreter, fs::perms::owner_all);

    struct Case {
        bool uvx;
        std::optional<FakeReply> claude;
        const char* claude_path;
        const char* src;
        std::string error;
        std::string_view why;
    };
    // The first three rows each lack one need while the other two are met, so they pin the message
    // for each but not the order of the checks.
    const Case cases[] = {
        {true, std::nullopt, nullptr, "/s", "`claude` CLI not found (install Claude Code or set CLAUDE_PATH)", "no tool"},
        {false, FakeReply{}, nullptr, "/s", "`uvx` not found (install uv or set UVX_PATH)", "no runner"},
        {true, FakeReply{}, nullptr, nullptr, "vorne-ads-mcp source not found (set VORNE_MCP_SERVER_SRC)", "no source"},
        {true, add_fails("Server already exists\n"), nullptr, "/s", "`claude mcp add` failed: Server already exists",
         "the add's error output, trimmed; the failed removals before it do not count"},
        {true, std::nullopt, not_executable.c_str(), "/s",
         "`claude` CLI not found (install Claude Code or set CLAUDE_PATH)",
         "a CLAUDE_PATH that may not be executed counts as none"},
        {true, std::nullopt, no_interpreter.c_str(), "/s",
         "failed to run `claude mcp add`: No such file or directory (os error 2)", "the tool cannot be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Tools left by an earlier row would be found in a row that expects none.
        fs::remove(uvx());
        fs::remove(machine / "bin/claude");
        if (c.uvx) tools.add("uvx");
        if (c.claude) tools.add("claude", *c.claude);
        ScopedEnv claude_path("CLAUDE_PATH", c.claude_path);
        ScopedEnv src_env("VORNE_MCP_SERVER_SRC", c.src);
        auto done = cc::write_claude_code(store);
        ASSERT_FALSE(done);
        // Even a tool that cannot be started is reported as a plain message, not as an io error.
        EXPECT_EQ(done.error().kind(), AppError::Kind::Msg);
        EXPECT_EQ(done.error().text(), c.error);
    }
}

TEST_F(Claude, DesktopConfigIsMergedOrLeftAlone) {
    tools.add("uvx");
    const std::string ours = entry().dump();
    struct Case {
        std::optional<std::string> before;  // none: no file
        std::optional<std::string> after;   // none: the file is left as it was
        // Compared as a prefix, because the parser's own words follow "config is not JSON: ". It
        // is empty where the merge succeeds.
        std::string error;
        std::string_view why;
    };
    // Content that a rewrite would lose is refused. An ordinary parse keeps one value of a key
    // given twice, so the other would vanish from the file.
    const Case cases[] = {
        {std::nullopt, R"({"mcpServers":{"vorne-ads-mcp":)" + ours + "}}", "", "missing file: created"},
        {" \n\t", R"({"mcpServers":{"vorne-ads-mcp":)" + ours + "}}", "", "white space only counts as empty"},
        {R"({"theme":"dark"})", R"({"mcpServers":{"vorne-ads-mcp":)" + ours + R"(},"theme":"dark"})", "",
         "no mcpServers yet: added beside the other settings"},
        {R"({"mcpServers":{"other":{"command":"x","env":{"KEY":"v"}},"vorne-meta-ads":{},"vorne-ads-mcp":{"command":"old"}},"n":1.5})",
         R"({"mcpServers":{"other":{"command":"x","env":{"KEY":"v"}},"vorne-ads-mcp":)" + ours + R"(},"n":1.5})", "",
         "other servers kept, legacy entry removed, our entry replaced"},
        {R"({"mcpServers":)", std::nullopt, "config is not JSON: ", "broken JSON is never replaced"},
        {"{\"name\":\"caf\xe9\"}", std::nullopt, "config is not JSON: ", "text that is not UTF-8 is never replaced"},
        {R"({"mcpServers":{"a":{"command":"x"}},"mcpServers":{"b":{"command":"y"}}})", std::nullopt,
         "the configuration gives a key twice", "two sets of servers: rewriting would lose the first"},
        {R"({"mcpServers":{"a":{"command":"x","command":"y"}}})", std::nullopt, "the configuration gives a key twice",
         "a key twice deeper down"},
        {R"([1,2])", std::nullopt, "claude_desktop_config.json is not a JSON object", "not an object"},
        {R"({"mcpServers":[]})", std::nullopt, "mcpServers is not a JSON object", "mcpServers a list"},
        {R"({"mcpServers":null})", std::nullopt, "mcpServers is not a JSON object", "mcpServers null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Removing the whole folder makes the first row also show that a missing parent folder is
        // created, and leaves only this row's files to be counted.
        fs::remove_all(desktop_file.parent_path());
        if (c.before) write_file(desktop_file, *c.before);

        auto done = cc::write_claude_desktop(store);
        if (c.after) {
            ASSERT_OK(done);
            auto text = read_file(desktop_file);
            // The parsed comparison ignores key order and layout; the next one dumps the file's
            // own content again to check those.
            EXPECT_EQ(json::parse(text), json::parse(*c.after));
            EXPECT_EQ(text, json::parse(text).dump(2)) << "pretty-printed, keys sorted, no trailing newline";
        } else {
            ASSERT_FALSE(done);
            EXPECT_TRUE(done.error().text().starts_with(c.error)) << done.error().text();
            // Each row without an after has a before, so there is a value to dereference here.
            EXPECT_EQ(read_file(desktop_file), *c.before);
        }
        // The empty braces are a default directory_iterator, which marks the end. The one entry
        // expected is the configuration itself, after failures too.
        auto left = std::count_if(fs::directory_iterator(desktop_file.parent_path()), {}, [](const auto&) { return true; });
        EXPECT_EQ(left, 1) << "no temporary file left beside it";
    }
}

TEST_F(Claude, DesktopRewriteSortsEveryObjectOfTheKeptContent) {
    tools.add("uvx");
    write_file(desktop_file, R"({"z":{"b":1,"a":[{"y":0,"x":0}]},"mcpServers":{"zz":{},"aa":{}}})");
    ASSERT_OK(cc::write_claude_desktop(store));
    // Only object keys are sorted. The args list keeps its order, as --with must stay in front of
    // socksio.
    const std::string expected = R"({
  "mcpServers": {
    "aa": {},
    "vorne-ads-mcp": {
      "args": [
        "--from",
        "/opt/vorne mcp",
        "--with",
        "socksio",
        "vorne-ads-mcp"
      ],
      "command": ")" + uvx().string() + R"("
    },
    "zz": {}
  },
  "z": {
    "a": [
      {
        "x": 0,
        "y": 0
      }
    ],
    "b": 1
  }
})";
    EXPECT_EQ(read_file(desktop_file), expected);
}

// The configuration often holds other servers' keys, and is often linked from a dotfiles folder.
TEST_F(Claude, DesktopRewriteKeepsTheFilesModeAndLink) {
    tools.add("uvx");
    auto real = machine / "dotfiles/claude.json";
    write_file(real, R"({"mcpServers":{"other":{"env":{"TOKEN":"secret"}}}})");
    // A rewrite through a new file with default permissions could let other users read the keys in
    // it.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(desktop_file.parent_path());
    // Renaming a new file over this path would replace the link and leave the linked file
    // unchanged, so the result is read through the real path below.
    fs::create_symlink(real, desktop_file);

    ASSERT_OK(cc::write_claude_desktop(store));
    EXPECT_TRUE(fs::is_symlink(desktop_file));
    auto doc = json::parse(read_file(real));
    EXPECT_EQ(doc["mcpServers"]["vorne-ads-mcp"], entry());
    EXPECT_EQ(doc["mcpServers"]["other"]["env"]["TOKEN"], "secret");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Claude, DesktopRegistrationNeedsRunnerAndSource) {
    // Both needs are missing at first: the runner is reported before the source, and adding uvx
    // brings up the second message.
    ScopedEnv no_src("VORNE_MCP_SERVER_SRC", nullptr);
    auto done = cc::write_claude_desktop(store);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "`uvx` not found (install uv or set UVX_PATH)");
    tools.add("uvx");
    done = cc::write_claude_desktop(store);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "vorne-ads-mcp source not found (set VORNE_MCP_SERVER_SRC)");
    // Neither attempt may create the file, so the needs have to be checked before anything is
    // written.
    EXPECT_FALSE(fs::exists(desktop_file));
}

TEST_F(Claude, AutomaticSetupRegistersOnceWithTheClientsFound) {
    struct Record {
        logging::Level level;
        std::string message;
        bool operator==(const Record&) const = default;
    };
    using L = logging::Level;
    struct Case {
        // No stored switch counts as on: rows without one still go on to register.
        std::optional<std::string> enabled;
        std::optional<std::string> sig;
        bool uvx;
        std::optional<FakeReply> claude;
        bool desktop_exists;
        std::vector<Record> records;
        bool sig_stored;
        std::string_view why;
        std::string desktop_text = "{}";
    };
    // Has to match the value auto_setup stores: the second row expects it to be recognised, the
    // successful rows expect it to be written.
    const std::string current = "v2-noenv-vorne-ads-mcp";
    // In these rows a missing client is not a failure, so registering the other one is enough to
    // store the signature. A failed attempt stores none, which leaves the next run free to try
    // again.
    const Case cases[] = {
        {"0", std::nullopt, true, FakeReply{}, true, {}, false, "switch stored off: nothing looked for"},
        {"1", current, true, FakeReply{}, true, {}, false, "already registered"},
        {std::nullopt, std::nullopt, false, FakeReply{}, true,
         {{L::Info, "MCP: uvx not found; skipping Claude auto-setup"}}, false, "no runner"},
        {std::nullopt, "v1-old", true, add_fails("boom\n"), false,
         {{L::Warn, "MCP: Claude Code setup skipped: `claude mcp add` failed: boom"}}, false,
         "an older signature runs again; a failure stores none"},
        {std::nullopt, std::nullopt, true, FakeReply{}, false, {{L::Info, "MCP: registered vorne-ads-mcp in Claude Code"}},
         true, "Claude Desktop not installed: its file is not created"},
        {std::nullopt, std::nullopt, true, std::nullopt, true,
         {{L::Info, "MCP: registered vorne-ads-mcp in Claude Desktop (restart needed)"}}, true,
         "no Claude Code tool: nothing said about it"},
        {std::nullopt, std::nullopt, true, std::nullopt, true,
         {{L::Warn, "MCP: Claude Desktop setup skipped: the configuration gives a key twice"}}, false,
         "a configuration that gives a key twice is left untouched", R"({"mcpServers":{},"mcpServers":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A signature stored by an earlier successful row would make the next one stop early.
        exec("DELETE FROM app_config");
        if (c.enabled) ASSERT_OK(store.set_config("mcp_enabled", *c.enabled));
        if (c.sig) ASSERT_OK(store.set_config("mcp_setup_sig", *c.sig));
        fs::remove_all(machine / "bin");
        testsupport::FakeTools fresh(machine / "bin");
        if (c.uvx) fresh.add("uvx");
        if (c.claude) fresh.add("claude", *c.claude);
        fs::remove_all(desktop_file.parent_path());
        if (c.desktop_exists) write_file(desktop_file, c.desktop_text);

        logging::Capture capture;
        mcp::auto_setup(store);

        std::vector<Record> records;
        // Lines logged under other targets during the run are left out of the comparison.
        for (const auto& r : capture.records())
            if (r.target == "radivedodere_roz::mcp") records.push_back({r.level, r.message});
        EXPECT_EQ(records, c.records);
        // A run that stores nothing must also keep the old value: v1-old is still there after the
        // failed add.
        EXPECT_EQ(store.get_config("mcp_setup_sig").value(), c.sig_stored ? std::optional(current) : c.sig);
        // The setup must not create a missing file, unlike a direct call of write_claude_desktop,
        // which does.
        EXPECT_EQ(fs::exists(desktop_file), c.desktop_exists);
        // Without records the setup stopped at the switch or the signature, and without uvx it has
        // to stop before claude is called.
        if (!c.uvx || c.records.empty()) EXPECT_TRUE(fresh.calls().empty()) << "no tool was run";
    }
}
