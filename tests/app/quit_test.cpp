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
