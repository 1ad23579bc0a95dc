// Profiles started, stopped, crashed and deleted through the commands, with
// Debian's Chromium as the engine and real proxies on loopback.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "commands/dispatch.hpp"
#include "logging/log.hpp"
#include "supervisor/session.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/files.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"
#include "support/store_fixture.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::RunnerApp;
namespace fs = std::filesystem;

namespace {

constexpr auto SETTLE = 30s;  // an engine start under a loaded machine

std::string id_args(std::int64_t id) { return json{{"id", id}}.dump(); }

json saved_cookie(std::string name, std::string value) {
    return json{{"name", std::move(name)}, {"value", std::move(value)}, {"domain", "127.0.0.1"}, {"path", "/"},
                {"expires", static_cast<double>(std::time(nullptr) + 86400)}, {"httpOnly", false}, {"secure", false}};
}

void write_saved(const ProfilePaths& paths, const json& cookies) {
    fs::create_directories(paths.dir_path);
    testsupport::write_file(paths.cookies_path, cookies.dump(2));
}

// A page server whose every answer sets a lasting cookie `name=value` (from the path "/name/value").
testsupport::HttpStub cookie_page() {
    return testsupport::HttpStub([](const testsupport::HttpStub::Request& req) {
        testsupport::HttpStub::Reply reply;
        const auto slash = req.target.find('/', 1);
        if (slash != std::string::npos) {
            const auto name = req.target.substr(1, slash - 1), value = req.target.substr(slash + 1);
            reply.headers.emplace_back("Set-Cookie", name + "=" + value + "; Max-Age=86400; Path=/");
        }
        reply.headers.emplace_back("Content-Type", "text/html");
        reply.body = "<html><body>ok</body></html>";
        return reply;
    });
}

// Opens a page at `url` in the running engine and waits until the engine holds the cookie it sets.
void page_sets_cookie(std::uint16_t port, const std::string& url, std::string_view name, std::string_view value) {
    testsupport::devtools_call(testsupport::browser_ws(port), "Target.createTarget", json{{"url", url}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The engine stores the cookie on its own time: its state is polled, not waited for by a fixed pause.
    while (testsupport::cookie_value(testsupport::browser_cookies(port), name) != value) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the page's cookie never arrived";
        std::this_thread::sleep_for(50ms);
    }
}

// Closes the engine over DevTools, as a user closing its last window would.
void close_engine(std::uint16_t port) {
    try {
        testsupport::devtools_call(testsupport::browser_ws(port), "Browser.close", json::object());
    } catch (const std::exception&) {
        // The engine may hang up before it answers.
    }
}

bool gone(pid_t pid) {
    errno = 0;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

using testsupport::mode_of;

class Lifecycle : public testsupport::ChromiumTest {};

}  // namespace

TEST_F(Lifecycle, StartInjectsSavedCookiesAndStopSavesTheEnginesOwn) {
    RunnerApp r;
    const auto id = r.quiet_profile("one");
    const auto paths = r.paths(id);
    write_saved(paths, json::array({saved_cookie("saved", "old")}));

    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "running"}));
    ASSERT_TRUE(r.sup.is_running(id));
    const auto running = r.ok("profiles_running");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["id"], id);
    const auto port = r.port(id);
    EXPECT_EQ(running[0]["port"], port);
    EXPECT_EQ(r.sup.mcp_proxy_url(id), std::nullopt) << "launched direct";
    const auto token = r.sup.connect_token(id);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(token->size(), 32u);

    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(port), "saved"), "old");
    const auto queued = r.analytics();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back().first, "profile_start");
    EXPECT_EQ(queued.back().second["ok"], true);
    EXPECT_EQ(queued.back().second["has_proxy"], false);
    EXPECT_EQ(queued.back().second["proxy_scheme"], nullptr);
    EXPECT_EQ(queued.back().second["engine"], "cloak");
    EXPECT_EQ(queued.back().second["engine_source"], "host");
    EXPECT_GE(queued.back().second["duration_ms"].get<std::int64_t>(), 0);

    auto pages = cookie_page();
    page_sets_cookie(port, pages.url("/fresh/new"), "fresh", "new");
    const auto pid = testsupport::engine_pid(paths.user_data_dir);
    ASSERT_TRUE(pid);

    EXPECT_EQ(r.ok("profile_stop", id_args(id)), nullptr);
    EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "running", "stopping", "idle"}));
    EXPECT_FALSE(r.sup.is_running(id));
    EXPECT_TRUE(gone(*pid)) << "the engine is ended and reaped";
    EXPECT_EQ(testsupport::engine_pid(paths.user_data_dir), std::nullopt);
    const auto saved = json::parse(testsupport::read_file(paths.cookies_path));
    EXPECT_EQ(testsupport::cookie_value(saved, "fresh"), "new") << "a cookie the page set meanwhile";
    EXPECT_EQ(testsupport::cookie_value(saved, "saved"), "old");
    EXPECT_EQ(mode_of(paths.cookies_path), 0600u) << "saved cookies are the user's secrets";
    EXPECT_FALSE(supervisor::session::ended_without_stop(paths.dir_path));
    EXPECT_EQ(r.analytics().back().first, "profile_stop");
    EXPECT_EQ(r.analytics().back().second["profile_id"], id);

    EXPECT_EQ(r.error("profile_stop", id_args(id)), testsupport::api_error("internal", "profile is not running"));
    EXPECT_TRUE(r.ok("profiles_running").empty());
}

TEST_F(Lifecycle, AKilledEngineIsReportedCrashedAndLeavesTheRegistry) {
    RunnerApp r;
    const auto id = r.quiet_profile("crashing");
    const auto paths = r.paths(id);
    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    const auto pid = testsupport::engine_pid(paths.user_data_dir);
    ASSERT_TRUE(pid);

    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    ASSERT_TRUE(r.wait_for_state(id, "crashed", 3s));
    EXPECT_FALSE(r.sup.is_running(id));
    EXPECT_EQ(r.states(id), (std::vector<std::string>{"starting", "running", "crashed"}));
    EXPECT_TRUE(gone(*pid)) << "the monitor reaped it";
    EXPECT_EQ(r.analytics().back().first, "profile_crash");
    EXPECT_EQ(r.analytics().back().second, json({{"profile_id", id}}));
    EXPECT_TRUE(supervisor::session::ended_without_stop(paths.dir_path));
    EXPECT_EQ(r.error("profile_stop", id_args(id)), testsupport::api_error("internal", "profile is not running"));
}

// A run that ends without a stop saves nothing; the engine's own store then
// holds the newer cookies, and the next start must not put the file over them.
TEST_F(Lifecycle, AfterAnEngineClosedByItselfItsOwnCookiesWinUntilACommandReplacesTheFile) {
    RunnerApp r;
    const auto id = r.quiet_profile("closed");
    const auto paths = r.paths(id);
    write_saved(paths, json::array({saved_cookie("a", "old")}));
    auto pages = cookie_page();

    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(r.port(id)), "a"), "old");
    page_sets_cookie(r.port(id), pages.url("/a/new"), "a", "new");
    close_engine(r.port(id));
    ASSERT_TRUE(r.wait_for_state(id, "crashed", 10s));

    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(r.port(id)), "a"), "new")
        << "the older cookies.json must not win over the engine's store";
    close_engine(r.port(id));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (r.sup.is_running(id) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(r.sup.is_running(id));

    const auto replaced = json::array({saved_cookie("a", "cmd")}).dump();
    EXPECT_EQ(r.ok("profile_set_cookies", json{{"id", id}, {"json", replaced}}.dump()), 1);
    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(r.port(id)), "a"), "cmd")
        << "a file the user replaced since is what the profile gets";
}

TEST_F(Lifecycle, ProxiedProfileGoesThroughTheRelayAndTakesItsIdentityFromTheExit) {
    testsupport::ScopedEnv xray("XRAY_BINARY_PATH", (fs::path(TEST_SOURCE_DIR) / "support" / "xray").c_str());
    testsupport::Tinyproxy upstream(testsupport::Credentials{"alice", "secret"});
    testsupport::HttpStub geo([](const testsupport::HttpStub::Request&) {
        testsupport::HttpStub::Reply reply;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body = R"({"success":true,"ip":"203.0.113.7","country":"Germany","country_code":"DE",)"
                     R"("timezone":{"id":"Europe/Berlin"}})";
        return reply;
    });
    testsupport::ScopedEnv geo_url("DURADAVUZIDA_GEO_URL", geo.url("/").c_str());
    auto pages = cookie_page();
    // Chromium sends loopback addresses around any proxy unless told otherwise.
    RunnerApp r({"--proxy-bypass-list=<-loopback>"});

    auto proxy =
        testsupport::TestProxy{.name = "exit", .port = upstream.port(), .username = "alice", .password = "secret"}.create(r.store);
    ASSERT_TRUE(proxy) << proxy.error().text();
    store::profile::ProfileInput in;
    in.name = "proxied";
    in.proxy_id = proxy->id;
    auto profile = r.store.create(in);
    ASSERT_TRUE(profile) << profile.error().text();
    const auto id = profile->id;

    EXPECT_EQ(r.ok("profile_start", id_args(id)), nullptr);
    const auto relay_url = r.sup.mcp_proxy_url(id);
    ASSERT_TRUE(relay_url);
    EXPECT_TRUE(relay_url->starts_with("http://127.0.0.1:")) << *relay_url;
    EXPECT_NE(*relay_url, "http://127.0.0.1:" + std::to_string(upstream.port()));

    ASSERT_TRUE(geo.wait_for_requests(1, 5s));
    page_sets_cookie(r.port(id), pages.url("/via/relay"), "via", "relay");
    const auto log = upstream.log();
    // The relay tunnels the page's request (CONNECT), so the log names the page server, not the path.
    EXPECT_NE(log.find("127.0.0.1:" + std::to_string(pages.port())), std::string::npos)
        << "the page went through the upstream proxy: " << log;
    EXPECT_NE(log.find(std::to_string(geo.port())), std::string::npos) << "so did the exit-IP lookup";

    auto row = r.store.get(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->geo_timezone, "Europe/Berlin");
    EXPECT_EQ(row->languages, "de-DE,de,en-US,en");
    EXPECT_EQ(row->webrtc_ip, "203.0.113.7");

    const auto updates = r.events("proxy-check-update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["proxy_id"], proxy->id);
    EXPECT_EQ(updates[0]["result"]["ip"], "203.0.113.7");
    EXPECT_EQ(updates[0]["result"]["ok"], true);
    auto stored = r.store.list_proxies();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->at(0).last_check_result);
    EXPECT_EQ(json::parse(*stored->at(0).last_check_result)["timezone"], "Europe/Berlin");
    EXPECT_EQ(stored->at(0).last_check_at, updates[0]["at"]);

    const auto queued = r.analytics().back();
    EXPECT_EQ(queued.first, "profile_start");
    EXPECT_EQ(queued.second["has_proxy"], true);
    EXPECT_EQ(queued.second["proxy_scheme"], "http");
}

TEST_F(Lifecycle, RefusalsOverlapsAndBulkOperations) {
    RunnerApp r;

    {
        SCOPED_TRACE("a start without its id answers from its task, after the handler returned");
        std::mutex m;
        std::condition_variable cv;
        std::optional<desktop::InvokeReply> reply;
        desktop::ReplySink sink([&](desktop::InvokeReply got) {
            std::lock_guard lock(m);
            reply = std::move(got);
            cv.notify_all();
        });
        desktop::Invoke call{"profile_start", base::json::parse("{}").value(), sink, "main", {}};
        std::unique_lock lock(m);
        ASSERT_TRUE(commands::invoke_handler(r.app, call));
        EXPECT_FALSE(reply.has_value());
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return reply.has_value(); }));
        EXPECT_FALSE(reply->ok);
        EXPECT_TRUE(json::parse(reply->json).is_string()) << reply->json;
    }

    EXPECT_EQ(r.error("profile_start", id_args(4242)), testsupport::api_error("not_found", "profile 4242 not found"));
    EXPECT_FALSE(fs::exists(r.paths(4242).dir_path));

    {
        SCOPED_TRACE("a proxy that no longer exists fails the start; nothing launches direct");
        const auto id = r.quiet_profile("lost proxy");
        r.exec("PRAGMA foreign_keys = OFF; UPDATE profile SET proxy_id = 9999 WHERE id = " + std::to_string(id));
        auto refused = r.error("profile_start", id_args(id));
        EXPECT_EQ(refused["code"], "internal");
        EXPECT_NE(refused["message"].get<std::string>().find("proxy 9999"), std::string::npos) << refused;
        EXPECT_TRUE(r.states(id).empty());
        EXPECT_FALSE(fs::exists(r.paths(id).user_data_dir)) << "no engine was started";
        EXPECT_EQ(r.store.get(id)->proxy_id, 9999) << "the profile keeps its proxy";
    }

    const auto a = r.quiet_profile("a");
    {
        SCOPED_TRACE("a start during a stop of the same profile is refused at once");
        EXPECT_EQ(r.ok("profile_start", id_args(a)), nullptr);
        EXPECT_EQ(r.error("profile_start", id_args(a)), testsupport::api_error("internal", "profile is already running"));
        std::latch stopping(1), release(1);
        std::atomic<bool> hold{true};
        const auto listener = r.app.listen("profile-status", [&](const nlohmann::ordered_json& payload) {
            if (hold && payload["id"] == a && payload["state"] == "stopping") {
                hold = false;
                stopping.count_down();
                release.wait();  // keeps the stop in progress until the test has tried
            }
        });
        std::thread stopper([&] { EXPECT_EQ(r.ok("profile_stop", id_args(a)), nullptr); });
        stopping.wait();
        EXPECT_EQ(r.error("profile_start", id_args(a)), testsupport::api_error("internal", std::string(supervisor::BUSY)));
        EXPECT_EQ(r.error("profile_delete", id_args(a)), testsupport::api_error("internal", std::string(supervisor::BUSY)));
        release.count_down();
        stopper.join();
        r.app.unlisten(listener);
        EXPECT_EQ(r.states(a).back(), "idle");
        EXPECT_TRUE(r.store.get(a).has_value()) << "the refused delete removed nothing";
    }

    const auto b = r.quiet_profile("b");
    const auto c = r.quiet_profile("c");
    {
        SCOPED_TRACE("stop all stops every running profile");
        EXPECT_EQ(r.ok("stop_all"), nullptr) << "nothing running";
        EXPECT_EQ(r.ok("profile_start", id_args(b)), nullptr);
        EXPECT_EQ(r.ok("profile_start", id_args(c)), nullptr);
        EXPECT_EQ(r.ok("stop_all"), nullptr);
        EXPECT_TRUE(r.ok("profiles_running").empty());
        EXPECT_EQ(r.states(b).back(), "idle");
        EXPECT_EQ(r.states(c).back(), "idle");
    }

    {
        SCOPED_TRACE("delete many handles every id and logs the ones it skipped");
        EXPECT_EQ(r.ok("profile_start", id_args(b)), nullptr);
        auto held = r.sup.reserve(a);  // a's delete will meet a busy profile
        ASSERT_TRUE(held);
        logging::Capture logs;
        EXPECT_EQ(r.ok("profile_delete_many", json{{"ids", {b, 9999, a, c, c}}}.dump()), nullptr);
        EXPECT_FALSE(r.sup.is_running(b));
        EXPECT_EQ(r.states(b).back(), "idle") << "a running profile is stopped first";
        EXPECT_FALSE(fs::exists(r.paths(b).dir_path));
        EXPECT_FALSE(r.store.get(b).has_value());
        EXPECT_FALSE(r.store.get(c).has_value());
        EXPECT_TRUE(r.store.get(a).has_value());
        const auto skipped = logs.matching("batch delete: skipped one");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0].fields[0].value, std::to_string(a));
        EXPECT_EQ(r.ok("profile_delete_many", R"({"ids":[]})"), nullptr);
        EXPECT_EQ(r.ok("profile_delete", id_args(9999)), nullptr) << "no row, no folder";
    }
}
