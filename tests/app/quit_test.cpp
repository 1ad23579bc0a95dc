// The executable's quit with a profile running: the engine is stopped and
// the cookies it holds are saved before the process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/page_client.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using testsupport::PageClient;
using testsupport::wait_for_address;

TEST(Quit, StopsTheRunningProfileAndSavesTheCookiesItHolds) {
    const fs::path home = std::getenv("HOME");
    const auto log = home / "copy.log";
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    setenv("CLOAKBROWSER_BINARY_PATH", testsupport::chromium_wrapper().c_str(), 1);
    testsupport::PeerProcess copy({DURADAVUZIDA_EXECUTABLE}, log);
    unsetenv("DURADAVUZIDA_SERVE_UI");
    const auto url = wait_for_address(log);
    ASSERT_FALSE(url.empty()) << read_all(log);

    std::int64_t id = 0;
    std::uint16_t port = 0;
    {
        PageClient page(url);
        // Its own locale and timezone and WebRTC off: the launch makes no request.
        const nlohmann::json input = {{"name", "quitting"},      {"proxy_id", nullptr},   {"timezone", "Europe/Berlin"},
                                      {"locale", "en-US"},       {"webrtc_mode", "disabled"}, {"notes", nullptr},
                                      {"account_login", nullptr}, {"account_platform", nullptr},
                                      {"status_id", nullptr},    {"account_password", nullptr}, {"user_agent", nullptr}};
        auto created = page.call("profile_create", {{"input", input}});
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        id = created["value"]["id"].get<std::int64_t>();
        auto started = page.call("profile_start", {{"id", id}});
        ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << read_all(log);
        auto running = page.call("profiles_running", nlohmann::json::object());
        ASSERT_TRUE(running["ok"].get<bool>()) << running.dump();
        const auto& list = running["value"].is_array() ? running["value"] : running["value"]["data"];
        ASSERT_EQ(list.size(), 1u) << running.dump();
        port = list[0]["port"].get<std::uint16_t>();
    }
    // A cookie the page's session set after the launch: only the stop can save it.
    testsupport::devtools_call(testsupport::browser_ws(port), "Storage.setCookies",
                               {{"cookies", nlohmann::json::array({{{"name", "late"},
                                                                    {"value", "set-after-launch"},
                                                                    {"domain", "example.test"},
                                                                    {"path", "/"},
                                                                    {"expires", 4102444800}}})}});
    const auto paths = ProfilePaths::for_id(id);
    ASSERT_TRUE(paths);
    ASSERT_TRUE(testsupport::engine_pid(paths->user_data_dir).has_value());

    ::kill(copy.pid(), SIGTERM);
    int status = 0;
    ::waitpid(copy.pid(), &status, 0);
    copy.forget();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(log);

    EXPECT_FALSE(testsupport::engine_pid(paths->user_data_dir).has_value()) << "the engine outlived the application";
    const auto saved = read_all(paths->cookies_path);
    EXPECT_NE(saved.find("set-after-launch"), std::string::npos) << saved;
    struct stat st {};
    ASSERT_EQ(::stat(paths->cookies_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    unsetenv("CLOAKBROWSER_BINARY_PATH");
}

}  // namespace
