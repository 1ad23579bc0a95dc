#include "base/build_info.hpp"
#include "engine/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/launch.hpp"
#include "net/http.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using engine::relay::Upstream;
using testsupport::HttpStub;
namespace fs = std::filesystem;

namespace {

// Resources found only in the development folder `dev`.
desktop::AppHandle app_with_dev_resources(const fs::path& dev) {
    return testsupport::app_with_resources(std::nullopt, dev);
}

std::string shim() { return (fs::path(TEST_SOURCE_DIR) / "support" / "xray").string(); }

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(RelayConfig, LayoutKeysAndProtocols) {
    testsupport::TempDir dir("relay");
    auto path = engine::relay::write_config(dir.path(), Upstream{"socks5h", "10.0.0.2", 1080, "u", "p@ss"}, 40001);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, dir.path() / "data" / "xray" / "config.json");
    EXPECT_EQ(mode_of(*path), 0600u) << "it holds the upstream's password";

    auto text = testsupport::read_file(*path);
    EXPECT_NE(text.back(), '\n');
    EXPECT_LT(text.find("\"inbounds\""), text.find("\"log\""));
    EXPECT_LT(text.find("\"log\""), text.find("\"outbounds\""));
    EXPECT_LT(text.find("\"listen\""), text.find("\"port\""));
    auto json = nlohmann::json::parse(text);
    const auto relay_dir = (dir.path() / "data" / "xray").string();
    EXPECT_EQ(json["inbounds"], nlohmann::json::parse(R"([{"listen": "127.0.0.1", "port": 40001, "protocol": "socks",
        "settings": {"auth": "noauth", "udp": true}, "tag": "in"}])"));
    EXPECT_EQ(json["log"]["access"], relay_dir + "/access.log");
    EXPECT_EQ(json["log"]["error"], relay_dir + "/error.log");
    EXPECT_EQ(json["log"]["loglevel"], "warning");
    EXPECT_EQ(json["outbounds"], nlohmann::json::parse(R"([{"protocol": "socks", "settings": {"servers": [
        {"address": "10.0.0.2", "port": 1080, "users": [{"pass": "p@ss", "user": "u"}]}]}, "tag": "out"}])"));

    struct Case {
        std::string scheme;
        std::string protocol;
        bool tls;
    };
    const Case cases[] = {{"socks", "socks", false}, {"socks5", "socks", false}, {"SOCKS5", "http", false},
                          {"http", "http", false},   {"https", "http", true},    {"", "http", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        auto t = engine::relay::config_text("/r", Upstream{c.scheme, "h.example", 8080, "", "p"}, 1);
        ASSERT_TRUE(t);
        auto out = nlohmann::json::parse(*t)["outbounds"][0];
        EXPECT_EQ(out["protocol"], c.protocol);
        EXPECT_EQ(out["settings"]["servers"][0]["users"][0]["user"], "");
        if (c.tls) EXPECT_EQ(out["streamSettings"], nlohmann::json::parse(R"({"network": "tcp", "security": "tls",
            "tlsSettings": {"alpn": ["http/1.1"], "serverName": "h.example"}})"));
        else EXPECT_FALSE(out.contains("streamSettings"));
    }

    // Rewritten in place at the next launch, still owner-only.
    ::chmod(path->c_str(), 0644);
    ASSERT_TRUE(engine::relay::write_config(dir.path(), Upstream{"http", "h", 1, "u", "p2"}, 40002));
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_NE(testsupport::read_file(*path).find("\"p2\""), std::string::npos);
}

TEST(RelayBinary, OverrideThenResources) {
    testsupport::TempDir res("res");
    auto app = app_with_dev_resources(res.path());
    {
        testsupport::ScopedEnv env("XRAY_BINARY_PATH", res.path().c_str());
        auto missing = engine::relay::resolve_xray(app);
        ASSERT_FALSE(missing) << "a folder is ignored";
        EXPECT_EQ(missing.error().text(),
                  "xray relay binary not found (" + engine::relay::resource_name() + "). Bundle it under " +
                      std::string(base::build::source_dir()) + "/resources/ or set XRAY_BINARY_PATH. Needed to authenticate "
                      "proxies with credentials.");
        testsupport::write_file(res / engine::relay::resource_name(), "#!/bin/sh\n");
        EXPECT_EQ(engine::relay::resolve_xray(app), res / engine::relay::resource_name());
    }
    testsupport::ScopedEnv env("XRAY_BINARY_PATH", shim().c_str());
    EXPECT_EQ(engine::relay::resolve_xray(app), fs::path(shim()));
}

TEST(RelayReady, WaitsWithTimersAndGivesUpInTime) {
    auto port = testsupport::unused_port();
    auto start = std::chrono::steady_clock::now();
    auto once = desktop::block_on(engine::relay::wait_ready(port, 0ms));
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text(), "proxy relay did not become ready in time");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktop::block_on(engine::relay::wait_ready(port, 500ms)));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 1300ms);

    // A listener that appears late is found at the next attempt; it stays until the wait is over.
    std::latch found(1);
    std::thread late([port, &found] {
        std::this_thread::sleep_for(400ms);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 4);
        found.wait();
        ::close(fd);
    });
    start = std::chrono::steady_clock::now();
    auto ready = desktop::block_on(engine::relay::wait_ready(port, 3s));
    took = std::chrono::steady_clock::now() - start;
    found.count_down();
    late.join();
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1200ms);
}

class RelayRun : public testing::Test {
protected:
    testsupport::ScopedEnv xray{"XRAY_BINARY_PATH", shim().c_str()};
    testsupport::TempDir profile{"profile"};
    testsupport::TempDir res{"res"};
    desktop::AppHandle app = app_with_dev_resources(res.path());
    HttpStub target{[](const HttpStub::Request&) {
        HttpStub::Reply r;
        r.body = "reached";
        return r;
    }};

    // Starts a relay to `up`, sends one request through it, stops it.
    Result<net::Response> through(const Upstream& up) {
        auto port = engine::launch::free_port();
        EXPECT_TRUE(port);
        auto started = desktop::block_on(engine::relay::start(app, profile.path(), up, *port, 3s));
        if (!started) return fail(started.error());
        EXPECT_FALSE(fs::exists(profile / "data/xray/config.json")) << "the password leaves the disk once it runs";
        net::Request req;
        req.url = target.url("/via-relay");
        req.proxy = "socks5://127.0.0.1:" + std::to_string(*port);
        req.timeout = 5s;
        auto got = net::perform(req);
        EXPECT_TRUE(started->kill());
        EXPECT_TRUE(started->wait());
        return got;
    }
};

TEST_F(RelayRun, SocksAndHttpUpstreamsWithCredentials) {
    testsupport::V2rayServer socks("socks", testsupport::Credentials{"a b", "p@ss:w"});
    testsupport::Tinyproxy http(testsupport::Credentials{"user", "s3cret"});
    struct Case {
        Upstream up;
        bool reaches;
        const char* why;
    };
    const Case cases[] = {
        {{"socks5", "127.0.0.1", socks.port(), "a b", "p@ss:w"}, true, "socks upstream"},
        {{"http", "127.0.0.1", http.port(), "user", "s3cret"}, true, "http upstream"},
        {{"socks5", "127.0.0.1", socks.port(), "a b", "wrong"}, false, "socks upstream refuses a wrong password"},
        {{"http", "127.0.0.1", http.port(), "user", "wrong"}, false, "http upstream refuses a wrong password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = through(c.up);
        if (c.reaches) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->body, "reached");
        } else {
            EXPECT_TRUE(!got || got->status() != 200);
        }
    }
}

TEST_F(RelayRun, HttpsUpstreamIsSpokenToOverTls) {
    testsupport::V2rayServer https("http", testsupport::Credentials{"user", "s3cret"}, true);
    auto untrusted = through({"https", "127.0.0.1", https.port(), "user", "s3cret"});
    EXPECT_FALSE(untrusted) << "a certificate no root vouches for is refused";
    // The relay trusts the test certificate the way it trusts any root: through the system's CA variable.
    testsupport::ScopedEnv ca("SSL_CERT_FILE", https.cert_path().c_str());
    auto got = through({"https", "127.0.0.1", https.port(), "user", "s3cret"});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->body, "reached");
}

TEST_F(RelayRun, FailedStartsLeaveNoConfigurationBehind) {
    testsupport::write_file(res / "not-executable", "data");
    {
        testsupport::ScopedEnv broken("XRAY_BINARY_PATH", (res / "not-executable").c_str());
        auto got = desktop::block_on(engine::relay::start(app, profile.path(), {"http", "h", 1, "u", "p"}, 1, 1s));
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().text().starts_with("failed to start xray relay: ")) << got.error().text();
        EXPECT_FALSE(fs::exists(profile / "data/xray/config.json"));
    }
    // A relay that never listens: killed, and its configuration removed.
    testsupport::write_file(res / "silent", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(res / "silent", fs::perms::owner_all);
    testsupport::ScopedEnv silent("XRAY_BINARY_PATH", (res / "silent").c_str());
    auto start = std::chrono::steady_clock::now();
    auto got = desktop::block_on(
        engine::relay::start(app, profile.path(), {"http", "h", 1, "u", "p"}, testsupport::unused_port(), 300ms));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "proxy relay did not become ready in time");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(fs::exists(profile / "data/xray/config.json"));
}
