// Launches that fail after the engine was started: nothing they started is
// left behind. The DevTools wait is cut short for the whole process.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <csignal>

#include <nlohmann/json.hpp>

#include "supervisor/agent.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"
#include "support/store_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Set after the test runner cleared the application's variables, before anything reads the settings.
class ShortDevToolsWait : public ::testing::Environment {
public:
    void SetUp() override { setenv("VORNE_CDP_CONNECT_SECS", "2", 1); }
};
[[maybe_unused]] auto* const short_wait = ::testing::AddGlobalTestEnvironment(new ShortDevToolsWait);

}  // namespace

TEST(LaunchFailure, AnEngineWithoutDevToolsLeavesNoEngineRelayOrEntry) {
    testsupport::RunnerApp r;
    testsupport::TempDir fake("fake-engine");
    const auto pid_file = fake / "pid";
    testsupport::write_file(fake / "engine", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 60\n");
    ::chmod((fake / "engine").c_str(), 0755);
    testsupport::ScopedEnv engine("CLOAKBROWSER_BINARY_PATH", (fake / "engine").c_str());
    testsupport::ScopedEnv xray("XRAY_BINARY_PATH", (fs::path(TEST_SOURCE_DIR) / "support" / "xray").c_str());

    // Credentials make the launch start a relay before the engine.
    auto proxy = testsupport::TestProxy{.port = testsupport::unused_port(), .username = "u", .password = "p"}.create(r.store);
    ASSERT_TRUE(proxy);
    auto in = testsupport::RunnerApp::quiet_input("silent");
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

TEST(LaunchFailure, AnEngineThatExitsFailsTheWaitAtOnceWithHowItEnded) {
    struct Case {
        std::string body;
        std::string ended;
        std::string_view why;
    };
    const Case cases[] = {
        {"exit 3", "(exit code 3)", "a status of its own"},
        {"kill -9 $$", "(signal 9)", "killed by a signal"},
    };
    testsupport::RunnerApp r;
    testsupport::TempDir fake("fake-engine");
    testsupport::ScopedEnv engine("CLOAKBROWSER_BINARY_PATH", (fake / "engine").c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The engine notes when it ran: the preparation before it does not count.
        testsupport::write_file(fake / "engine",
                                "#!/bin/sh\ndate +%s%N > '" + (fake / "ran").string() + "'\n" + c.body + "\n");
        ::chmod((fake / "engine").c_str(), 0755);
        const auto id = r.quiet_profile(std::string(c.why));
        auto failed = r.error("profile_start", json{{"id", id}}.dump());
        const auto ended = std::chrono::system_clock::now().time_since_epoch();
        const auto took = ended - std::chrono::nanoseconds(std::stoll(testsupport::read_file(fake / "ran")));
        const auto message = failed["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("browser failed to start: engine exited " + c.ended +
                                        " before DevTools answered on port "))
            << message;
        EXPECT_LT(took, std::chrono::seconds(1)) << "the wait ends when the engine does";
        EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "idle"}));
        EXPECT_FALSE(r.sup.is_running(id));
    }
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

// The engine's command line is recorded by a fake engine that never answers.
TEST(LaunchFailure, AnAdsProfileStagesItsExtensionOnlyWithTheAgentSwitchOn) {
    struct Case {
        std::optional<bool> agent_switch;  // none: no agent integration at all
        bool staged;
        bool forced_user_agent;
        std::string_view why;
    };
    const Case cases[] = {
        {std::nullopt, false, false, "no agent integration: the staged copy goes, NIMBA.TOOLS alone is loaded"},
        {false, false, false, "agent switch off: the same"},
        {true, true, true,
         "agent switch on: the staged ads extension first, then NIMBA.TOOLS; a forced user agent keeps "
         "sandboxed frames in their page's process, in the same switch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::RunnerApp r;
        if (c.agent_switch) {
            const bool on = *c.agent_switch;
            r.app.manage(supervisor::AgentLink{[on] { return on; }, [] { return std::string("http://127.0.0.1:4100"); },
                                               [](std::int64_t) {}});
        }
        testsupport::TempDir fake("fake-engine");
        testsupport::write_file(fake / "engine", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                                     (fake / "args").string() + "'\nexec sleep 60\n");
        ::chmod((fake / "engine").c_str(), 0755);
        testsupport::ScopedEnv engine("CLOAKBROWSER_BINARY_PATH", (fake / "engine").c_str());

        auto in = testsupport::RunnerApp::quiet_input("ads");
        in.account_platform = " FACEBOOK ";
        in.account_token = "tok-1";
        if (c.forced_user_agent) in.user_agent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
        auto profile = r.store.create(in);
        ASSERT_TRUE(profile);
        const auto paths = r.paths(profile->id);
        // What an earlier launch left behind.
        fs::create_directories(paths.dir_path / "data" / "ext");
        testsupport::write_file(paths.dir_path / "data" / "ext" / "stale", "x");

        (void)r.error("profile_start", json{{"id", profile->id}}.dump());
        std::string load;
        std::vector<std::string> disabled;
        for (const auto& line : [&] {
                 std::vector<std::string> lines;
                 std::istringstream in(testsupport::read_file(fake / "args"));
                 for (std::string l; std::getline(in, l);) lines.push_back(l);
                 return lines;
             }())
            if (line.starts_with("--load-extension=")) load = line.substr(17);
            else if (line.starts_with("--disable-features=")) disabled.push_back(line);
        ASSERT_FALSE(load.empty());
        // The engine reads one such switch: a second would undo the first.
        EXPECT_EQ(disabled, std::vector<std::string>{c.forced_user_agent
                                                         ? "--disable-features=DisableLoadExtensionCommandLineSwitch,"
                                                           "IsolateSandboxedIframes"
                                                         : "--disable-features=DisableLoadExtensionCommandLineSwitch"});
        const auto nimba = fs::canonical(fs::path(TEST_SOURCE_DIR) / ".." / "resources" / "nimba-tools-ext").string();
        const auto staged = fs::weakly_canonical(paths.dir_path / "data" / "ext").string();
        EXPECT_EQ(load, c.staged ? staged + "," + nimba : nimba);
        EXPECT_EQ(fs::exists(paths.dir_path / "data" / "ext" / "manifest.json"), c.staged);
        EXPECT_FALSE(fs::exists(paths.dir_path / "data" / "ext" / "stale"));
        EXPECT_FALSE(fs::exists(paths.dir_path / "data" / "ext" / "vorne-config.json"))
            << "a failed launch's tokens do not stay on disk";
    }
}
