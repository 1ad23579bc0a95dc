// The executable's quit with a profile running: the engine is stopped and
// the cookies it holds are saved before the process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "profile_files/profile_paths.hpp"
#include "settings/config.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/files.hpp"
#include "support/loopback_http.hpp"
#include "support/page_client.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

using testsupport::PageClient;
using testsupport::wait_for_address;

// A cookie the page's session set after the launch: only a stop can save it.
void set_late_cookie(std::uint16_t port) {
    // The cookie goes straight to the browser's DevTools endpoint, not through a command of the
    // application.
    testsupport::devtools_call(testsupport::browser_ws(port), "Storage.setCookies",
                               {{"cookies", nlohmann::json::array({{{"name", "late"},
                                                                    {"value", "set-after-launch"},
                                                                    {"domain", "example.test"},
                                                                    {"path", "/"},
                                                                    {"expires", 4102444800}}})}});
}

// Whether the process runs (a zombie nobody reaped has ended).
bool still_runs(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses and may itself hold spaces or a ')',
    // so the search runs from the end. In "42 (a) b) S 1" the last ')' is the one after b, and the
    // state letter S stands two characters on. A text without a ')', such as an empty one, counts
    // as ended.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The agent API's port from the application's log; 0 before it listens.
std::uint16_t agent_api_port(const fs::path& log) {
    static const std::regex listening(R"(MCP API listening on http://127\.0\.0\.1:(\d+))");
    const auto text = read_file(log);
    std::smatch found;
    // The match keeps iterators into the text, so the text has to be a named local that outlives
    // it.
    return std::regex_search(text, found, listening) ? static_cast<std::uint16_t>(std::stoi(found[1])) : 0;
}

// A profile with its own locale and timezone and WebRTC off: the launch makes no request.
nlohmann::json quiet_input(const std::string& name) {
    return {{"name", name},           {"proxy_id", nullptr},       {"timezone", "Europe/Berlin"},
            {"locale", "en-US"},      {"webrtc_mode", "disabled"}, {"notes", nullptr},
            {"account_login", nullptr}, {"account_platform", nullptr}, {"status_id", nullptr},
            {"account_password", nullptr}, {"user_agent", nullptr}};
}

// The DevTools port of the one running profile.
std::uint16_t running_port(PageClient& page) {
    auto running = page.call("profiles_running", nlohmann::json::object());
    // The reply holds the list either directly or under "data"; both branches are references into
    // the reply, so it must outlive the list.
    const auto& list = running["value"].is_array() ? running["value"] : running["value"]["data"];
    // None or several running profiles give 0, since no single port could be meant.
    if (list.size() != 1) return 0;
    return list[0]["port"].get<std::uint16_t>();
}

TEST(Quit, StopsTheRunningProfileAndSavesTheCookiesItHolds) {
    const fs::path home = std::getenv("HOME");
    const auto log = home / "copy.log";
    // The child inherits the environment as it is at its start, so both variables are set before
    // it is launched. Port 0 lets the system pick a free one, which is why the address is read
    // back from the log.
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    setenv("CLOAKBROWSER_BINARY_PATH", testsupport::chromium_wrapper().c_str(), 1);
    testsupport::AppProcess copy({DURADAVUZIDA_EXECUTABLE}, log);
    unsetenv("DURADAVUZIDA_SERVE_UI");
    const auto url = wait_for_address(log);
    ASSERT_FALSE(url.empty()) << read_file(log);

    std::int64_t id = 0;
    std::uint16_t port = 0;
    {
        // The page client lives only in this block and is gone before the signal; the id and port
        // are declared outside because the checks after the quit still need them.
        PageClient page(url);
        auto created = page.call("profile_create", {{"input", quiet_input("quitting")}});
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        id = created["value"]["id"].get<std::int64_t>();
        auto started = page.call("profile_start", {{"id", id}});
        ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << read_file(log);
        port = running_port(page);
        ASSERT_NE(port, 0);
    }
    set_late_cookie(port);
    const auto paths = ProfilePaths::for_id(id);
    ASSERT_TRUE(paths);
    // Shows that an engine was there to stop; without this, the check after the quit would also
    // pass for one that never ran.
    ASSERT_TRUE(testsupport::engine_pid(paths->user_data_dir).has_value());
    const auto agent_port = agent_api_port(log);
    ASSERT_NE(agent_port, 0) << read_file(log);
    // Connected before the signal, so that its closing can be seen as a step of the quit.
    testsupport::LoopbackHttp agent(agent_port);

    ::kill(copy.pid(), SIGTERM);
    // An agent's open session ends with its server, before the quit stops the profile.
    EXPECT_TRUE(agent.closed_within(std::chrono::seconds(5)));
    // The process is not reaped until the waitpid below, so one that had already ended would be a
    // zombie here and count as not running. That tells a session closed by the quit from one the
    // system closed at the process's end.
    EXPECT_TRUE(still_runs(copy.pid())) << "the session ended only with the process";
    int status = 0;
    ::waitpid(copy.pid(), &status, 0);
    copy.forget();
    // A process that SIGTERM ended by its default action has no exit status and fails WIFEXITED;
    // only a handled quit returning 0 passes.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);

    EXPECT_FALSE(testsupport::engine_pid(paths->user_data_dir).has_value()) << "the engine outlived the application";
    const auto saved = read_file(paths->cookies_path);
    EXPECT_NE(saved.find("set-after-launch"), std::string::npos) << saved;
    // Cookies can stand for a login, so the file may be read and written by its owner alone.
    EXPECT_EQ(testsupport::mode_of(paths->cookies_path), 0600u);
    unsetenv("CLOAKBROWSER_BINARY_PATH");
}

// SIGKILL cannot be caught, so the first copy saves nothing and its engine stays behind, the only
// holder of the late cookie. The second copy then has to stop that engine, save its cookies and
// start a new one with them, all within one profile_start.
TEST(Quit, AKilledApplicationsEngineIsStoppedWithItsCookiesSavedWhenTheProfileStartsAgain) {
    const fs::path home = std::getenv("HOME");
    setenv("CLOAKBROWSER_BINARY_PATH", testsupport::chromium_wrapper().c_str(), 1);
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    std::int64_t id = 0;
    pid_t old_engine = 0;
    {
        testsupport::AppProcess killed({DURADAVUZIDA_EXECUTABLE}, home / "killed.log");
        const auto url = wait_for_address(home / "killed.log");
        ASSERT_FALSE(url.empty()) << read_file(home / "killed.log");
        PageClient page(url);
        auto created = page.call("profile_create", {{"input", quiet_input("orphaned")}});
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        id = created["value"]["id"].get<std::int64_t>();
        auto started = page.call("profile_start", {{"id", id}});
        ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
        set_late_cookie(running_port(page));
        ::kill(killed.pid(), SIGKILL);
        ::waitpid(killed.pid(), nullptr, 0);
        // Done after the reaping and before the block ends, where the process object is destroyed:
        // by then the pid may belong to another process.
        killed.forget();
    }
    const auto paths = ProfilePaths::for_id(id);
    ASSERT_TRUE(paths);
    const auto left = testsupport::engine_pid(paths->user_data_dir);
    ASSERT_TRUE(left.has_value()) << "the engine outlives a killed application";
    old_engine = *left;

    // A log of its own keeps the killed copy's address from being taken for this one's.
    testsupport::AppProcess copy({DURADAVUZIDA_EXECUTABLE}, home / "copy.log");
    unsetenv("DURADAVUZIDA_SERVE_UI");
    const auto url = wait_for_address(home / "copy.log");
    ASSERT_FALSE(url.empty()) << read_file(home / "copy.log");
    PageClient page(url);
    // Only the profile_start call is timed, on a clock that changes of the system time do not
    // move.
    const auto began = std::chrono::steady_clock::now();
    auto started = page.call("profile_start", {{"id", id}});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << read_file(home / "copy.log");
    // Waiting on a port the old engine blocks lasts the whole DevTools limit; a loaded machine's start is
    // slow, but not that slow.
    EXPECT_LT(took, config::Config::defaults().cdp_connect()) << "no wait for a DevTools port the old engine blocks";

    EXPECT_NE(testsupport::engine_pid(paths->user_data_dir), std::optional<pid_t>(old_engine));
    // The old engine lost its parent with the killed copy and is not this test's child to reap, so
    // a leftover zombie has to count as stopped.
    EXPECT_FALSE(still_runs(old_engine)) << "the old engine is stopped";
    const auto saved = read_file(paths->cookies_path);
    EXPECT_NE(saved.find("set-after-launch"), std::string::npos) << saved;
    const auto port = running_port(page);
    ASSERT_NE(port, 0);
    // The file above shows that the cookie was saved; asking the new engine shows that it was also
    // loaded again.
    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(port), "late"), "set-after-launch");

    ::kill(copy.pid(), SIGTERM);
    ::waitpid(copy.pid(), nullptr, 0);
    copy.forget();
    unsetenv("CLOAKBROWSER_BINARY_PATH");
}

}  // namespace
