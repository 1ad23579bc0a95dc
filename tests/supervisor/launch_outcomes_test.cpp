// What a launch and a stop report on their way: the analytics events and their
// order against "profile-status", the warnings of the steps that only warn,
// and the failures after the relay started. The engine is a stub that answers
// DevTools as each test tells it (a real engine never refuses its cookies or
// answers without them).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/session.hpp"
#include "support/app.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"
#include "support/store_fixture.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::RunnerApp;
namespace fs = std::filesystem;

namespace {

std::string id_args(std::int64_t id) { return json{{"id", id}}.dump(); }

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The stub engine as the engine of this scope's launches: `replies` by method, and the methods it was sent.
class StubEngine {
public:
    explicit StubEngine(const json& replies = json::object(), const char* binary = STUB_ENGINE)
        : binary_("CLOAKBROWSER_BINARY_PATH", binary),
          replies_("STUB_ENGINE_REPLIES", replies.dump().c_str()),
          log_("STUB_ENGINE_LOG", (dir_ / "methods").c_str()),
          args_("STUB_ENGINE_ARGS", (dir_ / "args").c_str()) {}

    std::vector<std::string> methods() const { return lines_of(dir_ / "methods"); }
    // The command line of the last engine started.
    std::vector<std::string> args() const { return lines_of(dir_ / "args"); }

private:
    testsupport::TempDir dir_{"stub-engine"};
    testsupport::ScopedEnv binary_, replies_, log_, args_;
};

// A new profile whose folder nothing an earlier test left under the same id shares.
std::int64_t fresh_profile(const RunnerApp& r, const store::profile::ProfileInput& in) {
    auto made = r.store.create(in);
    EXPECT_TRUE(made) << made.error().text();
    std::error_code ec;
    fs::remove_all(r.paths(made->id).dir_path, ec);
    return made->id;
}

// At every "profile-status" of one profile: its state and the analytics events queued since this began.
class QueuedAtStatus {
public:
    QueuedAtStatus(const RunnerApp& r, std::int64_t id) : r_(r), skip_(r.analytics().size()) {
        listener_ = r.app.listen("profile-status", [this, id](const nlohmann::ordered_json& payload) {
            if (payload["id"] != id) return;
            std::vector<std::string> names;
            const auto queued = r_.analytics();
            for (auto i = skip_; i < queued.size(); ++i) names.push_back(queued[i].first);
            std::lock_guard lock(mutex_);
            seen_.emplace_back(payload["state"].get<std::string>(), std::move(names));
        });
    }
    ~QueuedAtStatus() { r_.app.unlisten(listener_); }

    std::vector<std::pair<std::string, std::vector<std::string>>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    const RunnerApp& r_;
    const std::size_t skip_;
    desktop::AppHandle::ListenerId listener_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> seen_;
};

using Seen = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The names of the analytics events queued after the first `skip`.
std::vector<std::string> analytics_names(const RunnerApp& r, std::size_t skip) {
    std::vector<std::string> out;
    const auto queued = r.analytics();
    for (auto i = skip; i < queued.size(); ++i) out.push_back(queued[i].first);
    return out;
}

// The fields of the one record whose message starts with `message`, as name=value.
std::vector<std::string> fields_of(const logging::Capture& logs, std::string_view message) {
    const auto found = logs.matching(message);
    EXPECT_EQ(found.size(), 1u) << message;
    std::vector<std::string> out;
    if (found.empty()) return out;
    for (const auto& f : found[0].fields) out.push_back(f.name + "=" + f.value);
    return out;
}

json live_cookie(std::string name) {
    return json{{"name", std::move(name)}, {"value", "v"}, {"domain", "127.0.0.1"}, {"path", "/"},
                {"expires", static_cast<double>(std::time(nullptr) + 86400)}};
}

// A proxy with credentials, so that the launch starts a relay before the engine.
store::proxy::Proxy relay_proxy(const RunnerApp& r, std::uint16_t port) {
    auto proxy = testsupport::TestProxy{.name = "relayed", .port = port, .username = "u", .password = "p"}.create(r.store);
    EXPECT_TRUE(proxy) << proxy.error().text();
    return *proxy;
}

fs::path xray_shim() { return fs::path(TEST_SOURCE_DIR) / "support" / "xray"; }

}  // namespace

TEST(LaunchOutcomes, AnEngineThatCannotBeStartedIsReportedAtTheSpawnStage) {
    testsupport::ScopedEnv xray("XRAY_BINARY_PATH", xray_shim().c_str());
    RunnerApp r;
    testsupport::TempDir fake("fake-engine");
    // A file the system refuses to run, even for root.
    testsupport::write_file(fake / "engine", "#!/bin/sh\nexec sleep 60\n");
    ::chmod((fake / "engine").c_str(), 0644);
    StubEngine engine(json::object(), (fake / "engine").c_str());

    auto in = RunnerApp::quiet_input("unstartable");
    in.proxy_id = relay_proxy(r, testsupport::unused_port()).id;
    const auto id = fresh_profile(r, in);
    QueuedAtStatus order(r, id);

    EXPECT_EQ(r.error("profile_start", id_args(id)),
              testsupport::api_error("internal", "failed to launch browser: Permission denied (os error 13)"));
    EXPECT_EQ(order.seen(), (Seen{{"starting", {}}, {"idle", {}}})) << "queued after the idle state";
    ASSERT_EQ(r.analytics().size(), 1u);
    EXPECT_EQ(r.analytics().back().first, "profile_start");
    EXPECT_EQ(r.analytics().back().second, json({{"ok", false}, {"stage", "spawn"}, {"profile_id", id},
                                                 {"engine", "cloak"}, {"engine_source", "host"}}));
    EXPECT_FALSE(r.sup.is_running(id));
    EXPECT_EQ(testsupport::processes_mentioning((r.paths(id).dir_path / "data" / "xray").string()), 0)
        << "the relay is killed";
}

TEST(LaunchOutcomes, AnEngineOlderThanTheProfileRecordsMovesItsAutofillStoresAside) {
    struct Case {
        std::string recorded;  // the stats version in the profile's "Local State"
        std::string engine_folder;
        bool web_data;  // the profile holds a "Web Data" store
        std::optional<std::string> moved;  // the log's list; none: no downgrade reported
        std::string_view why;
    };
    const Case cases[] = {
        {"131.0.6778.86-64", "chromium-120.0.6099.71", true, R"(["Web Data"])", "a store to move"},
        {"131.0.6778.86-64", "chromium-120.0.6099.71", false, "[]", "nothing to move is still a downgrade"},
        {"120.0.6099.5-64", "chromium-120.0.6099.71", true, std::nullopt, "the same major version"},
        {"110.0.5481.77-64", "chromium-120.0.6099.71", true, std::nullopt, "a newer engine"},
    };
    RunnerApp r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir versions("versions");
        fs::create_directories(versions / c.engine_folder);
        fs::create_symlink(STUB_ENGINE, versions / c.engine_folder / "engine");
        StubEngine engine(json::object(), (versions / c.engine_folder / "engine").c_str());

        const auto id = fresh_profile(r, RunnerApp::quiet_input("old engine"));
        const auto user_data = r.paths(id).user_data_dir;
        fs::create_directories(user_data / "Default");
        testsupport::write_file(user_data / "Local State",
                                json{{"user_experience_metrics", {{"stability", {{"stats_version", c.recorded}}}}}}.dump());
        if (c.web_data) testsupport::write_file(user_data / "Default" / "Web Data", "sqlite");
        QueuedAtStatus order(r, id);
        logging::Capture logs;
        const auto before = r.analytics().size();

        EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
        const auto queued = r.analytics();
        if (!c.moved) {
            EXPECT_EQ(analytics_names(r, before), std::vector<std::string>{"profile_start"});
            EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
            EXPECT_TRUE(logs.matching("engine downgrade").empty());
            EXPECT_EQ(fs::exists(user_data / "Default" / "Web Data"), c.web_data);
            continue;
        }
        const std::uint64_t n = c.web_data ? 1 : 0;
        EXPECT_EQ(order.seen(), (Seen{{"starting", {"engine_downgrade"}}, {"running", {"engine_downgrade"}}}));
        ASSERT_EQ(analytics_names(r, before), (std::vector<std::string>{"engine_downgrade", "profile_start"}));
        EXPECT_EQ(queued[before].second, json({{"profile_id", id}, {"engine", "cloak"}, {"from_major", 131},
                                          {"to_major", 120}, {"moved", n}}));
        EXPECT_EQ(fields_of(logs, "engine downgrade: too-new autofill stores moved aside"),
                  (std::vector<std::string>{"profile=" + std::to_string(id), "from=" + c.recorded, "to=120",
                                            "moved=" + *c.moved}));
        EXPECT_FALSE(fs::exists(user_data / "Default" / "Web Data"));
        EXPECT_EQ(fs::exists(user_data / "Default" / "Web Data.too-new-131.0.6778.86"), c.web_data);
        EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
    }
}

TEST(LaunchOutcomes, SavedCookiesGoInOneCommandWhoseFailureOnlyWarns) {
    struct Case {
        std::optional<json> saved;  // "cookies.json"; none: no file
        json replies;
        bool sent;  // Storage.setCookies was sent
        std::optional<std::pair<std::string, std::string>> log;  // the one cookie record: message, fields
        std::string_view why;
    };
    const json refused = {{"Storage.setCookies", {{"error", {{"code", -32602}, {"message", "Invalid cookie fields"}}}}}};
    const json no_domain = {{"name", "nodomain"}, {"value", "x"}};
    const Case cases[] = {
        {std::nullopt, json::object(), false, std::nullopt, "no file: no command and no record"},
        {json::array({no_domain}), json::object(), false, std::pair{"cookies injected", "n=0"},
         "nothing converts: no command, n 0"},
        {json::array({live_cookie("a"), no_domain}), json::object(), true, std::pair{"cookies injected", "n=1"},
         "the converted ones are counted"},
        {json::array({live_cookie("a")}), refused, true,
         std::pair{R"(cookie inject failed: CDP Storage.setCookies error: {"code":-32602,"message":"Invalid cookie fields"})",
                   ""},
         "a refused command warns and the launch goes on"},
    };
    RunnerApp r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        StubEngine engine(c.replies);
        const auto id = fresh_profile(r, RunnerApp::quiet_input(std::string(c.why)));
        const auto paths = r.paths(id);
        if (c.saved) {
            fs::create_directories(paths.dir_path);
            testsupport::write_file(paths.cookies_path, c.saved->dump());
        }
        logging::Capture logs;
        EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
        EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "running"}));
        const auto methods = engine.methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "Storage.setCookies"), c.sent ? 1 : 0);
        const auto records = logs.matching("cookie");
        if (!c.log) {
            EXPECT_TRUE(records.empty()) << records.front().message;
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, c.log->first);
            std::string fields;
            for (const auto& f : records[0].fields)
                if (f.name != "profile") fields += f.name + "=" + f.value;
            EXPECT_EQ(fields, c.log->second);
        }
        EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
    }
}

TEST(LaunchOutcomes, ExtensionStepsThatFailOnlyWarn) {
    struct Case {
        bool resources;  // the shipped extensions can be found
        bool agent_switch;
        std::vector<std::string> warnings;
        std::string_view why;
    };
    const Case cases[] = {
        {false, true,
         {"Vorne Ads MCP extension not staged: Vorne Ads MCP extension not found: build it with `npm run build` in the "
          "extension project, place the build output among the application's resources as \"vorne-ads-ext\", or set "
          "VORNE_ADS_EXT_PATH to its folder",
          "NIMBA.TOOLS extension not loaded: NIMBA.TOOLS extension not found: place its build output under the "
          "resources folder as \"nimba-tools-ext\", or set VORNE_NIMBA_TOOLS_EXT_PATH to its folder"},
         "neither extension is found"},
        {true, false, {"extension pinning failed: Preferences.extensions is not an object"},
         "the engine's preferences are not ours to replace"},
    };
    testsupport::TempDir empty("no-resources");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RunnerApp r({}, c.resources ? desktop::AppHandle() : testsupport::app_with_resources(empty.path()));
        const bool on = c.agent_switch;
        r.app.manage(supervisor::AgentLink{[on] { return on; }, [] { return std::string("http://127.0.0.1:4100"); },
                                           [](std::int64_t) {}});
        StubEngine engine;
        auto in = RunnerApp::quiet_input("ads");
        in.account_platform = "facebook";
        const auto id = fresh_profile(r, in);
        const auto user_data = r.paths(id).user_data_dir;
        fs::create_directories(user_data / "Default");
        testsupport::write_file(user_data / "Default" / "Preferences", R"({"extensions":[]})");

        logging::Capture logs;
        EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
        std::vector<std::string> warnings;
        for (const auto& rec : logs.records())
            if (rec.level == logging::Level::Warn && rec.target == "radivedodere_roz::supervisor")
                warnings.push_back(rec.message);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// The DevTools port is taken after the relay is up and the exit-IP lookup has
// answered; a process out of descriptors by then cannot have one.
TEST(LaunchOutcomes, NoDevToolsPortAfterTheRelayStartedLeavesNoRelay) {
    testsupport::ScopedEnv xray("XRAY_BINARY_PATH", xray_shim().c_str());
    std::latch answer(1);
    // The upstream proxy holds the exit-IP lookup until the test lets it fail.
    testsupport::HttpStub upstream([&](const testsupport::HttpStub::Request&) {
        answer.wait();
        testsupport::HttpStub::Reply reply;
        reply.status = 502;
        return reply;
    });
    testsupport::ScopedEnv geo_url("DURADAVUZIDA_GEO_URL", "http://127.0.0.1:1/");
    RunnerApp r;
    StubEngine engine;
    auto in = RunnerApp::quiet_input("no port");
    in.locale.reset();  // so the launch asks where its exit is
    in.proxy_id = relay_proxy(r, upstream.port()).id;
    const auto id = fresh_profile(r, in);
    const auto relay_dir = r.paths(id).dir_path / "data" / "xray";

    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    std::thread starve([&] {
        EXPECT_TRUE(upstream.wait_for_requests(1));
        // The relay removes its configuration once it answers.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!(testsupport::processes_mentioning(relay_dir.string()) > 0 && !fs::exists(relay_dir / "config.json")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        rlimit none = before;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_NOFILE, &none);
        answer.count_down();
    });
    const auto failed = r.error("profile_start", id_args(id));
    ::setrlimit(RLIMIT_NOFILE, &before);
    starve.join();

    EXPECT_EQ(failed, testsupport::api_error("io", "io: Too many open files (os error 24)"));
    EXPECT_TRUE(r.states(id).empty()) << "nothing is announced before the engine starts";
    EXPECT_TRUE(r.analytics().empty());
    EXPECT_FALSE(r.sup.is_running(id));
    EXPECT_TRUE(engine.methods().empty());
    EXPECT_EQ(testsupport::processes_mentioning(relay_dir.string()), 0) << "the relay is killed";
}

// A proxy that rewrites the exit-IP answer with its own password: the engine's
// command line holds neither the answer's values nor a cached zone that holds
// the password, and a cached address in form still stands.
TEST(LaunchOutcomes, TheEnginesCommandLineHoldsNothingOfTheProxysPassword) {
    testsupport::HttpStub upstream([](const testsupport::HttpStub::Request&) {
        testsupport::HttpStub::Reply reply;
        reply.body = json{{"success", true}, {"ip", "Berlin"}, {"country_code", "DE"},
                          {"timezone", {{"id", "user:Berlin"}}}}
                         .dump();
        return reply;
    });
    testsupport::ScopedEnv geo_url("DURADAVUZIDA_GEO_URL", "http://127.0.0.1:1/");
    RunnerApp r;
    StubEngine engine;
    auto proxy =
        testsupport::TestProxy{.name = "rewriting", .port = upstream.port(), .username = "user", .password = "Berlin"}
            .create(r.store);
    ASSERT_TRUE(proxy) << proxy.error().text();
    auto in = RunnerApp::quiet_input("rewriting proxy");
    in.timezone.reset();
    in.webrtc_mode = "real";
    in.proxy_id = proxy->id;
    const auto id = fresh_profile(r, in);
    ASSERT_TRUE(r.store.set_webrtc_ip(id, "198.51.100.2"));
    ASSERT_TRUE(r.store.set_geo_timezone(id, "Europe/Berlin"));

    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_TRUE(upstream.wait_for_requests(1)) << "the lookup went through the proxy";
    const auto args = engine.args();
    EXPECT_NE(std::ranges::find(args, "--fingerprint-webrtc-ip=198.51.100.2"), args.end());
    for (const auto& arg : args) {
        EXPECT_EQ(arg.find("Berlin"), std::string::npos) << arg;
        EXPECT_FALSE(arg.starts_with("--fingerprint-timezone=")) << arg;
    }
    EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
}

// After a stop that could not save the cookies the next start leaves the
// engine's own store alone, and says why: that run did end with a stop.
TEST(LaunchOutcomes, AfterAnAbandonedSaveTheNextStartSaysWhyTheSavedCookiesWaitOut) {
    const json refused = {{"error", {{"code", -32000}, {"message", "storage unavailable"}}}};
    RunnerApp r;
    StubEngine engine(json{{"Storage.getCookies", refused}});
    const auto id = fresh_profile(r, RunnerApp::quiet_input("abandoned save"));
    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);

    logging::Capture logs;
    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    const auto said = logs.matching("saved cookies not injected");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].message, "saved cookies not injected: the last stop could not save the engine's cookies");
    ASSERT_EQ(said[0].fields.size(), 2u);
    EXPECT_EQ(said[0].fields[1].name, "cause");
    EXPECT_NE(said[0].fields[1].value.find("storage unavailable"), std::string::npos) << said[0].fields[1].value;
    EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
}

TEST(LaunchOutcomes, AStopSavesOnlyACookieListAndReportsHowLongTheProfileRan) {
    struct Case {
        json reply;  // to Storage.getCookies
        bool saved;
        std::string_view cause;  // of the one warning when nothing is saved
        std::string_view why;
    };
    const Case cases[] = {
        {json{{"result", json::object()}}, false, "the reply holds no cookie list",
         "a reply without the list keeps the saved file"},
        {json{{"result", {{"cookies", "none"}}}}, false, "the reply holds no cookie list", "so does a list that is not one"},
        {json{{"error", {{"code", -32000}, {"message", "storage unavailable"}}}}, false, "storage unavailable",
         "so does a command answered with an error"},
        {json{{"result", {{"cookies", json::array({live_cookie("fresh")})}}}}, true, "", "a list replaces the file"},
    };
    RunnerApp r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        StubEngine engine(json{{"Storage.getCookies", c.reply}});
        const auto id = fresh_profile(r, RunnerApp::quiet_input(std::string(c.why)));
        const auto paths = r.paths(id);
        fs::create_directories(paths.dir_path);
        const auto before = json::array({live_cookie("old")}).dump();
        testsupport::write_file(paths.cookies_path, before);

        const auto started = std::time(nullptr);
        EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
        // A whole second on the clock between the entry and the stop.
        std::this_thread::sleep_for(1100ms);
        logging::Capture logs;
        EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
        const auto stopped = std::time(nullptr);

        EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "running", "stopping", "idle"}));
        EXPECT_EQ(engine.methods(),
                  (std::vector<std::string>{"Storage.setCookies", "Storage.getCookies", "Browser.close"}));
        if (c.saved) {
            EXPECT_EQ(json::parse(testsupport::read_file(paths.cookies_path)), c.reply["result"]["cookies"]);
            EXPECT_EQ(fields_of(logs, "cookies saved"), (std::vector<std::string>{"profile=" + std::to_string(id), "n=1"}));
            EXPECT_TRUE(logs.matching("cookie save abandoned").empty());
        } else {
            EXPECT_EQ(testsupport::read_file(paths.cookies_path), before);
            EXPECT_TRUE(logs.matching("cookies saved").empty());
            const auto warning = fields_of(logs, "cookie save abandoned");
            ASSERT_EQ(warning.size(), 2u);
            EXPECT_EQ(warning[0], "profile=" + std::to_string(id));
            EXPECT_NE(warning[1].find(c.cause), std::string::npos) << warning[1];
        }
        EXPECT_EQ(supervisor::session::ended_without_stop(paths.dir_path), !c.saved)
            << "only saved cookies are as new as the engine's";

        const auto [name, props] = r.analytics().back();
        EXPECT_EQ(name, "profile_stop");
        ASSERT_EQ(props.size(), 2u) << props;
        EXPECT_EQ(props["profile_id"], id);
        ASSERT_TRUE(props["duration_secs"].is_number_integer()) << props;
        const auto lived = props["duration_secs"].get<std::int64_t>();
        EXPECT_GE(lived, 1);
        EXPECT_LE(lived, stopped - started);
    }
}
