// Launches that fail after the engine was started: nothing they started is
// left behind. The DevTools wait is cut short for the whole process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>

#include <nlohmann/json.hpp>

#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Set before anything reads the settings.
const bool short_wait = [] {
    setenv("VORNE_CDP_CONNECT_SECS", "2", 1);
    return true;
}();

}  // namespace

TEST(LaunchFailure, AnEngineWithoutDevToolsLeavesNoEngineRelayOrEntry) {
    ASSERT_TRUE(short_wait);
    testsupport::RunnerApp r;
    testsupport::TempDir fake("fake-engine");
    const auto pid_file = fake / "pid";
    testsupport::write_file(fake / "engine", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    ::chmod((fake / "engine").c_str(), 0755);
    testsupport::ScopedEnv engine("CLOAKBROWSER_BINARY_PATH", (fake / "engine").c_str());
    testsupport::ScopedEnv xray("XRAY_BINARY_PATH", (fs::path(TEST_SOURCE_DIR) / "support" / "xray").c_str());

    // Credentials make the launch start a relay before the engine.
    store::proxy::ProxyInput proxy_in;
    proxy_in.name = "p";
    proxy_in.scheme = "http";
    proxy_in.host = "127.0.0.1";
    proxy_in.port = testsupport::unused_port();
    proxy_in.username = "u";
    proxy_in.password = "p";
    auto proxy = r.store.create_proxy(proxy_in);
    ASSERT_TRUE(proxy);
    store::profile::ProfileInput in;
    in.name = "silent";
    in.locale = "en-US";
    in.timezone = "UTC";
    in.webrtc_mode = "disabled";
    in.proxy_id = proxy->id;
    auto profile = r.store.create(in);
    ASSERT_TRUE(profile);
    const auto id = profile->id;
    const auto paths = r.paths(id);

    auto failed = r.error("profile_start", json{{"id", id}}.dump());
    EXPECT_EQ(failed["code"], "internal");
    const auto message = failed["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("browser failed to start: timed out waiting for DevTools on port ")) << message;

    EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "idle"}));
    EXPECT_FALSE(r.sup.is_running(id));
    const auto queued = r.analytics().back();
    EXPECT_EQ(queued.first, "profile_start");
    EXPECT_EQ(queued.second, json({{"ok", false}, {"stage", "cdp"}, {"profile_id", id}, {"engine", "cloak"},
                                   {"engine_source", "host"}}));

    const auto engine_pid = std::stoi(testsupport::read_file(pid_file));
    errno = 0;
    EXPECT_TRUE(::kill(engine_pid, 0) == -1 && errno == ESRCH) << "the engine is killed and reaped";
    EXPECT_EQ(testsupport::processes_mentioning((paths.dir_path / "data" / "xray").string()), 0) << "no relay is left running";
    EXPECT_FALSE(fs::exists(paths.dir_path / "data" / "xray" / "config.json")) << "its credentials are gone too";
}

TEST(LaunchFailure, AMissingEngineFailsBeforeAnythingStarts) {
    testsupport::RunnerApp r;
    testsupport::ScopedEnv engine("CLOAKBROWSER_BINARY_PATH", "/nonexistent/engine");
    testsupport::TempDir cache("cache");
    testsupport::ScopedEnv cache_dir("VORNE_ENGINE_CACHE_DIR", cache.path().c_str());
    const auto id = r.quiet_profile("no engine");
    auto failed = r.error("profile_start", json{{"id", id}}.dump());
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Browser engine not installed.")) << failed;
    EXPECT_TRUE(r.states(id).empty()) << "nothing is announced before the engine starts";
    EXPECT_TRUE(r.analytics().empty());
}
