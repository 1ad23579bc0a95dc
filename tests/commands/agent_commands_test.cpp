// The agent integration commands through the invoke handler, on a machine of
// their own: PATH holding only fake tools, an empty home and configuration
// folder, a real encrypted store and hub.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "supervisor/supervisor.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "commands/dispatch.hpp"
#include "desktop/ipc.hpp"
#include "mcp/hub.hpp"
#include "support/fake_tool.hpp"
#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testsupport::ScopedEnv;

class AgentCommands : public ::testing::Test, public testsupport::FakeMachine {
protected:
    ScopedEnv data_home{"XDG_DATA_HOME", (machine / "data").c_str()};
    ScopedEnv no_uvx{"UVX_PATH", nullptr};
    ScopedEnv no_claude{"CLAUDE_PATH", nullptr};
    ScopedEnv src{"VORNE_MCP_SERVER_SRC", nullptr};
    fs::path desktop_file = machine / "config/Claude/claude_desktop_config.json";

    testsupport::CommandApp c;
    mcp::McpHub* hub = nullptr;

    void SetUp() override {
        auto made = mcp::McpHub::load_or_init(c.store);
        ASSERT_TRUE(made) << made.error().text();
        hub = &c.app.manage(std::move(*made));
        c.app.manage(supervisor::Supervisor::create());
    }

    fs::path endpoint_file() const { return *paths::app_data_dir() / "mcp.json"; }
    std::string api_base() const { return "http://127.0.0.1:" + std::to_string(hub->port); }

    std::int64_t profile(const std::string& args) const { return c.ok("profile_create", args)["id"].get<std::int64_t>(); }
};

TEST_F(AgentCommands, PreflightReportsWhatTheMachineHas) {
    auto bare = c.ok("mcp_preflight");
    EXPECT_EQ(bare.dump(), ordered_json({{"enabled", true}, {"uvx", false}, {"claude", false}, {"desktop_config", false},
                                         {"src", nullptr}, {"api_base", api_base()}})
                               .dump());

    tools.add("uvx");
    tools.add("claude");
    // The folder alone is not a configuration.
    fs::create_directories(desktop_file.parent_path());
    ASSERT_TRUE(c.store.set_config("mcp_server_src", "/opt/stored src"));
    hub->enabled->store(false);
    auto ready = c.ok("mcp_preflight");
    EXPECT_EQ(ready["enabled"], false);
    EXPECT_EQ(ready["uvx"], true);
    EXPECT_EQ(ready["claude"], true);
    EXPECT_EQ(ready["desktop_config"], false);
    EXPECT_EQ(ready["src"], "/opt/stored src");

    testsupport::write_file(desktop_file, "{}");
    EXPECT_EQ(c.ok("mcp_preflight")["desktop_config"], true);
    EXPECT_TRUE(tools.calls().empty()) << "preflight runs nothing";
}

TEST_F(AgentCommands, SetEnabledMovesTheSwitchTheKeyAndTheEndpointFile) {
    for (bool on : {false, false, true, true, false}) {
        SCOPED_TRACE(on);
        EXPECT_EQ(c.ok("mcp_set_enabled", on ? R"({"enabled": true})" : R"({"enabled": false})"), nullptr);
        EXPECT_EQ(hub->enabled->load(), on);
        EXPECT_EQ(c.store.get_config("mcp_enabled")->value_or(""), on ? "1" : "0");
        EXPECT_EQ(fs::exists(endpoint_file()), on);
    }
    // Not a boolean: the framework refuses it and nothing moves.
    EXPECT_FALSE(c.call("mcp_set_enabled", R"({"enabled": 1})").reply->ok);
    EXPECT_FALSE(hub->enabled->load());
}

TEST_F(AgentCommands, SetupReportsEachClientOnItsOwn) {
    struct Case {
        bool uvx, claude, source;
        std::string args;
        ordered_json expected;
        std::string_view why;
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(hub->port);
    const Case cases[] = {
        {false, false, false, R"({"code": false, "desktop": false})",
         {{"code_ok", false}, {"code_error", nullptr}, {"desktop_ok", false}, {"desktop_error", nullptr},
          {"needs_restart", false}, {"api_base", base}},
         "nothing asked, nothing run"},
        {true, false, true, R"({"code": true, "desktop": false})",
         {{"code_ok", false}, {"code_error", "`claude` CLI not found (install Claude Code or set CLAUDE_PATH)"},
          {"desktop_ok", false}, {"desktop_error", nullptr}, {"needs_restart", false}, {"api_base", base}},
         "no claude tool"},
        {false, true, true, R"({"code": true, "desktop": true})",
         {{"code_ok", false}, {"code_error", "`uvx` not found (install uv or set UVX_PATH)"}, {"desktop_ok", false},
          {"desktop_error", "`uvx` not found (install uv or set UVX_PATH)"}, {"needs_restart", false}, {"api_base", base}},
         "no runner: both fail, the desktop step still runs"},
        {true, true, true, R"({"code": true, "desktop": true})",
         {{"code_ok", true}, {"code_error", nullptr}, {"desktop_ok", true}, {"desktop_error", nullptr},
          {"needs_restart", true}, {"api_base", base}},
         "both written; the desktop file is created"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        std::error_code ec;
        fs::remove_all(tools.dir(), ec);
        fs::remove(desktop_file, ec);
        fs::create_directories(tools.dir());
        if (k.uvx) tools.add("uvx");
        if (k.claude) tools.add("claude");
        ScopedEnv source{"VORNE_MCP_SERVER_SRC", k.source ? "/opt/vorne mcp" : nullptr};
        EXPECT_EQ(c.ok("mcp_setup", k.args).dump(), k.expected.dump());
        EXPECT_EQ(fs::exists(desktop_file), k.expected["desktop_ok"].get<bool>());
    }
    // The last run registered with Claude Code through the tool, by argument vector.
    auto calls = tools.calls_of("claude");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (std::vector<std::string>{"mcp", "add", "vorne-ads-mcp", "--scope", "user", "--",
                                                  (tools.dir() / "uvx").string(), "--from", "/opt/vorne mcp", "--with",
                                                  "socksio", "vorne-ads-mcp"}));
    EXPECT_FALSE(c.store.get_config("mcp_setup_sig")->has_value()) << "on demand, no signature";
}

// The second word of each `claude` call: "remove" or "add".
std::vector<std::string> claude_steps(const testsupport::FakeTools& tools) {
    std::vector<std::string> steps;
    for (const auto& call : tools.calls_of("claude")) steps.push_back(call.size() > 1 ? call[1] : "");
    return steps;
}

// "claude mcp add" takes its time, as a tool waiting for the network would.
const testsupport::FakeReply SLOW_ADD{0, "", "", R"(if [ "$2" = add ]; then sleep 1; fi)"};

TEST_F(AgentCommands, SetupRunsOffTheThreadThatDeliversCalls) {
    tools.add("uvx");
    // "add" waits until the test lets it go: the list must be answered while it waits.
    const auto release = tools.dir().parent_path() / "release-add";
    tools.add("claude", {0, "", "", "if [ \"$2\" = add ]; then while [ ! -e " + testsupport::shell_quoted(release.string()) +
                                        " ]; do sleep 0.02; done; fi"});
    ScopedEnv source{"VORNE_MCP_SERVER_SRC", "/opt/vorne mcp"};
    desktop::IpcChannel channel(c.app, commands::invoke_handler, nullptr, desktop::Caller{}, [](std::string) {});
    std::promise<desktop::InvokeReply> setup, listed;
    channel.call("mcp_setup", base::json::parse(R"({"code": true, "desktop": false})").value(),
                 [&setup](desktop::InvokeReply r) { setup.set_value(std::move(r)); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (claude_steps(tools).size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(claude_steps(tools), (std::vector<std::string>{"remove", "remove", "add"})) << "the tool is running";

    channel.call("profiles_list", base::json::parse("{}").value(),
                 [&listed](desktop::InvokeReply r) { listed.set_value(std::move(r)); });
    auto answer = listed.get_future();
    auto registered = setup.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "answered while the tool runs";
    EXPECT_EQ(registered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(answer.get().ok);
    std::ofstream{release};
    ASSERT_EQ(registered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ordered_json::parse(registered.get().json)["code_ok"], true);
}

TEST_F(AgentCommands, SetupsAtOnceRegisterOneAfterTheOther) {
    tools.add("uvx");
    tools.add("claude", SLOW_ADD);
    ScopedEnv source{"VORNE_MCP_SERVER_SRC", "/opt/vorne mcp"};
    testsupport::write_file(desktop_file, R"({"mcpServers": {"other": {"command": "x"}}})");
    std::vector<testsupport::CallOutcome> outcomes(2);
    {
        std::vector<std::jthread> both;
        for (auto& outcome : outcomes)
            both.emplace_back([this, &outcome] { outcome = c.call("mcp_setup", R"({"code": true, "desktop": true})"); });
    }
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.reply);
        EXPECT_EQ(outcome.reply->value["code_ok"], true) << outcome.reply->text;
        EXPECT_EQ(outcome.reply->value["desktop_ok"], true) << outcome.reply->text;
    }
    EXPECT_EQ(claude_steps(tools), (std::vector<std::string>{"remove", "remove", "add", "remove", "remove", "add"}))
        << "one registration at a time";
    auto doc = base::json::parse(testsupport::read_file(desktop_file));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->any_repeated());
    EXPECT_EQ(doc->value["mcpServers"].size(), 2u) << doc->value.dump();
    EXPECT_TRUE(doc->value["mcpServers"].contains("vorne-ads-mcp"));
}

TEST_F(AgentCommands, StatusListsTheAgentEnabledProfilesWithTheirBridgeState) {
    EXPECT_EQ(c.ok("mcp_status"), ordered_json::array());

    auto socks = c.ok("proxy_create", R"({"input": {"name": "s", "scheme": "socks5", "host": "198.51.100.2", "port": 1080,
                                                    "username": "u s", "password": "p:w"}})")["id"].get<std::int64_t>();
    auto gone = c.ok("proxy_create", R"({"input": {"name": "g", "host": "198.51.100.3", "port": 8080,
                                                   "username": null, "password": null}})")["id"].get<std::int64_t>();
    auto with_proxy = profile(R"({"input": {"name": "socks", "proxy_id": )" + std::to_string(socks) + "}}");
    auto deleted_proxy = profile(R"({"input": {"name": "gone", "proxy_id": )" + std::to_string(gone) + "}}");
    auto stored = profile(R"({"input": {"name": "stored", "account_token": "tok"}})");
    auto live = profile(R"({"input": {"name": "live"}})");
    profile(R"({"input": {"name": "left out"}})");
    c.ok("proxy_delete", R"({"id": )" + std::to_string(gone) + "}");
    for (auto id : {with_proxy, deleted_proxy, stored, live})
        c.ok("profile_set_mcp_enabled", R"({"id": )" + std::to_string(id) + R"(, "enabled": true})");
    hub->set_token(live, "handed over");

    auto entry = [](std::int64_t id, std::string name, ordered_json proxy, bool has_token, ordered_json age) {
        return ordered_json{{"id", id}, {"name", name}, {"proxy_url", proxy}, {"has_token", has_token},
                            {"token_age_secs", age}, {"running", false}};
    };
    const auto expected = ordered_json::array({
        entry(live, "live", nullptr, true, 0),
        entry(stored, "stored", nullptr, true, nullptr),
        entry(deleted_proxy, "gone", nullptr, false, nullptr),
        entry(with_proxy, "socks", "socks5h://u%20s:p%3Aw@198.51.100.2:1080", false, nullptr),
    });
    EXPECT_EQ(c.ok("mcp_status").dump(), expected.dump());
}

}  // namespace
