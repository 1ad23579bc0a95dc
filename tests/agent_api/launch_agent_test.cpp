// The agent steps of a real launch and stop (Debian's Chromium as the
// engine): the ads extension staged with its agent settings, the connect
// token that the agent API then accepts from that copy, and what the stop
// takes away; with the switch off the staged copy goes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent_api/link.hpp"
#include "agent_api/server.hpp"
#include "desktop/runtime.hpp"
#include "mcp/hub.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/files.hpp"
#include "support/loopback_http.hpp"
#include "support/profile_runner.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testsupport::mode_of;

class LaunchAgent : public testsupport::ChromiumTest {};

TEST_F(LaunchAgent, TheSwitchDecidesTheStagedCopyAndItsConnectToken) {
    testsupport::TempDir extensions{"extensions"};
    // A service worker makes the loaded copy show among the engine's targets, with its id.
    testsupport::write_file(extensions / "ads/manifest.json",
                            R"({"manifest_version": 3, "name": "ads", "version": "1.0",
                                "background": {"service_worker": "bg.js"}})");
    testsupport::write_file(extensions / "ads/bg.js", "");
    testsupport::write_file(extensions / "tools/manifest.json",
                            R"({"manifest_version": 3, "name": "tools", "version": "1.0"})");
    testsupport::ScopedEnv ads("VORNE_ADS_EXT_PATH", (extensions / "ads").c_str());
    testsupport::ScopedEnv tools("VORNE_NIMBA_TOOLS_EXT_PATH", (extensions / "tools").c_str());

    testsupport::RunnerApp r;
    auto made = mcp::McpHub::load_or_init(r.store);
    ASSERT_TRUE(made) << made.error().text();
    auto& hub = r.app.manage(std::move(*made));
    r.app.manage(mcp::api::agent_link(hub));
    auto held = hub.take_listener();
    ASSERT_TRUE(held) << "the hub holds its port from the start";
    auto server = desktop::spawn(mcp::api::run(r.app, mcp::api::Listener::adopt(std::move(*held))));

    const auto id = r.quiet_profile("ads account");
    r.exec("UPDATE profile SET account_platform = 'facebook', account_token = 'stored', mcp_enabled = 1 WHERE id = " +
           std::to_string(id));
    const auto config_file = r.paths(id).dir_path / "data/ext/vorne-config.json";
    const auto args = json{{"id", id}}.dump();

    EXPECT_EQ(r.ok("profile_start", args), nullptr);
    ASSERT_TRUE(fs::exists(config_file));
    EXPECT_EQ(mode_of(config_file), 0600u) << "it holds the profile's tokens";
    const auto token = r.sup.connect_token(id);
    ASSERT_TRUE(token);
    EXPECT_EQ(json::parse(testsupport::read_file(config_file)),
              json({{"accessToken", "stored"}, {"apiBase", hub.api_base()}, {"connectToken", *token},
                    {"mcpEnabled", true}, {"profileId", id}, {"profileName", "ads account"}}));

    // The engine gave the loaded copy the id the agent API expects of it.
    const auto origin = "chrome-extension://" + mcp::api::staged_extension_id(id).value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool seen = false; !seen;) {
        auto targets = testsupport::devtools_call(testsupport::browser_ws(r.port(id)), "Target.getTargets", json::object());
        for (const auto& t : targets["targetInfos"])
            seen = seen || t.value("url", "").starts_with(origin + "/");
        // The engine starts the worker on its own time: polled, not waited for by a fixed pause.
        if (!seen) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no target of " << origin << ": " << targets.dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The staged copy hands over a token with the launch's connect token.
    {
        testsupport::LoopbackHttp client(hub.port);
        auto answer = client.request("POST", "/api/connect", {{"Origin", origin}, {"Content-Type", "application/json"}},
                                     json{{"profileId", id}, {"connectToken", *token}, {"accessToken", "fresh"}}.dump());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->header("Access-Control-Allow-Origin"), origin);
    }
    EXPECT_EQ(hub.token(id)->token, "fresh");

    EXPECT_EQ(r.ok("profile_stop", args), nullptr);
    EXPECT_FALSE(fs::exists(config_file)) << "the tokens go with the run";
    EXPECT_FALSE(hub.token(id)) << "the stop drops the handed-over token";

    // Switched off: the next launch removes the staged copy.
    hub.enabled->store(false);
    EXPECT_EQ(r.ok("profile_start", args), nullptr);
    EXPECT_FALSE(fs::exists(r.paths(id).dir_path / "data/ext"));
    EXPECT_EQ(r.ok("profile_stop", args), nullptr);
    server.abort();
}

}  // namespace
