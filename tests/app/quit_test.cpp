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
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "support/chromium.hpp"
#include "support/devtools_probe.hpp"
#include "support/peers.hpp"
#include "support/profile_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The interface address the copy prints, once it is there (20 seconds at most).
std::string wait_for_address(const fs::path& log) {
    constexpr std::string_view MARK = "DuradAvuzida interface: ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = read_all(log);
        if (auto at = text.find(MARK); at != std::string::npos) {
            auto end = text.find('\n', at);
            if (end != std::string::npos) return text.substr(at + MARK.size(), end - at - MARK.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// The page's side of the loopback front end: the token for the session
// cookie, then commands over the IPC socket, one at a time.
class PageClient {
public:
    explicit PageClient(const std::string& url) {
        origin_ = url.substr(0, url.find('/', std::string("http://").size()));
        host_port_ = origin_.substr(std::string("http://").size());
        endpoints_ = tcp::resolver(io_).resolve("127.0.0.1", host_port_.substr(host_port_.find(':') + 1));

        beast::tcp_stream page(io_);
        page.connect(endpoints_);
        http::request<http::empty_body> get{http::verb::get, url.substr(origin_.size()), 11};
        get.set(http::field::host, host_port_);
        http::write(page, get);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(page, buffer, res);
        const auto set_cookie = std::string(res[http::field::set_cookie]);
        const auto cookie = set_cookie.substr(0, set_cookie.find(';'));

        beast::get_lowest_layer(ws_).connect(endpoints_);
        ws_.set_option(beast::websocket::stream_base::decorator([this, cookie](beast::websocket::request_type& req) {
            req.set(http::field::origin, origin_);
            req.set(http::field::cookie, cookie);
        }));
        ws_.handshake(host_port_, "/ipc");
    }

    // The command's answer: {"ok": ..., "value": ...}; events in between are passed over.
    nlohmann::json call(const std::string& command, const nlohmann::json& args) {
        const int id = ++last_id_;
        ws_.write(asio::buffer(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump()));
        for (;;) {
            beast::flat_buffer message;
            ws_.read(message);
            auto answer = nlohmann::json::parse(beast::buffers_to_string(message.data()));
            if (answer.contains("id") && answer["id"] == id) return answer;
        }
    }

private:
    asio::io_context io_;
    tcp::resolver::results_type endpoints_;
    beast::websocket::stream<beast::tcp_stream> ws_{io_};
    std::string origin_;
    std::string host_port_;
    int last_id_ = 0;
};

// A cookie the page's session set after the launch: only a stop can save it.
void set_late_cookie(std::uint16_t port) {
    testsupport::devtools_call(testsupport::browser_ws(port), "Storage.setCookies",
                               {{"cookies", nlohmann::json::array({{{"name", "late"},
                                                                    {"value", "set-after-launch"},
                                                                    {"domain", "example.test"},
                                                                    {"path", "/"},
                                                                    {"expires", 4102444800}}})}});
}

// Whether the process runs (a zombie nobody reaped has ended).
bool still_runs(pid_t pid) {
    const auto stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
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
    const auto& list = running["value"].is_array() ? running["value"] : running["value"]["data"];
    if (list.size() != 1) return 0;
    return list[0]["port"].get<std::uint16_t>();
}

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
        auto created = page.call("profile_create", {{"input", quiet_input("quitting")}});
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        id = created["value"]["id"].get<std::int64_t>();
        auto started = page.call("profile_start", {{"id", id}});
        ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << read_all(log);
        port = running_port(page);
        ASSERT_NE(port, 0);
    }
    set_late_cookie(port);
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

TEST(Quit, AKilledApplicationsEngineIsStoppedWithItsCookiesSavedWhenTheProfileStartsAgain) {
    const fs::path home = std::getenv("HOME");
    setenv("CLOAKBROWSER_BINARY_PATH", testsupport::chromium_wrapper().c_str(), 1);
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    std::int64_t id = 0;
    pid_t old_engine = 0;
    {
        testsupport::PeerProcess killed({DURADAVUZIDA_EXECUTABLE}, home / "killed.log");
        const auto url = wait_for_address(home / "killed.log");
        ASSERT_FALSE(url.empty()) << read_all(home / "killed.log");
        PageClient page(url);
        auto created = page.call("profile_create", {{"input", quiet_input("orphaned")}});
        ASSERT_TRUE(created["ok"].get<bool>()) << created.dump();
        id = created["value"]["id"].get<std::int64_t>();
        auto started = page.call("profile_start", {{"id", id}});
        ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
        set_late_cookie(running_port(page));
        ::kill(killed.pid(), SIGKILL);
        ::waitpid(killed.pid(), nullptr, 0);
        killed.forget();
    }
    const auto paths = ProfilePaths::for_id(id);
    ASSERT_TRUE(paths);
    const auto left = testsupport::engine_pid(paths->user_data_dir);
    ASSERT_TRUE(left.has_value()) << "the engine outlives a killed application";
    old_engine = *left;

    testsupport::PeerProcess copy({DURADAVUZIDA_EXECUTABLE}, home / "copy.log");
    unsetenv("DURADAVUZIDA_SERVE_UI");
    const auto url = wait_for_address(home / "copy.log");
    ASSERT_FALSE(url.empty()) << read_all(home / "copy.log");
    PageClient page(url);
    const auto began = std::chrono::steady_clock::now();
    auto started = page.call("profile_start", {{"id", id}});
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump() << read_all(home / "copy.log");
    EXPECT_LT(took, std::chrono::seconds(15)) << "no wait for a DevTools port the old engine blocks";

    EXPECT_NE(testsupport::engine_pid(paths->user_data_dir), std::optional<pid_t>(old_engine));
    EXPECT_FALSE(still_runs(old_engine)) << "the old engine is stopped";
    const auto saved = read_all(paths->cookies_path);
    EXPECT_NE(saved.find("set-after-launch"), std::string::npos) << saved;
    const auto port = running_port(page);
    ASSERT_NE(port, 0);
    EXPECT_EQ(testsupport::cookie_value(testsupport::browser_cookies(port), "late"), "set-after-launch");

    ::kill(copy.pid(), SIGTERM);
    ::waitpid(copy.pid(), nullptr, 0);
    copy.forget();
    unsetenv("CLOAKBROWSER_BINARY_PATH");
}

}  // namespace
