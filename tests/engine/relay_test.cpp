#include "base/build_info.hpp"
#include "desktop/runtime.hpp"
#include "engine/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cerrno>
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/scope.hpp"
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

std::string shim() { return (fs::path(TEST_SOURCE_DIR) / ".." / "resources" / engine::relay::resource_name()).string(); }

using testsupport::mode_of;


// A foreign listener on 127.0.0.1:port: for every connection it reads the
// greeting, then runs `before_reply`, then answers with `reply` and hangs up.
// Without a reply it hangs up at once (`Hangs::Up`) or keeps silent until
// the caller gives up (`Hangs::On`).
class Listener {
public:
    enum class Hangs { Up, On };

    Listener(std::uint16_t port, std::optional<std::string> reply, Hangs hangs = Hangs::Up,
             std::function<void()> before_reply = {})
        : reply_(std::move(reply)), hangs_(hangs), before_reply_(std::move(before_reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Listener() {
        // Ends the blocked accept.
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    void serve() {
        for (;;) {
            int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) return;
            char buf[16];
            if (reply_ || hangs_ == Hangs::On) (void)::read(conn, buf, sizeof buf);
            if (before_reply_) before_reply_();
            if (reply_) (void)::write(conn, reply_->data(), reply_->size());
            if (!reply_ && hangs_ == Hangs::On)
                while (::read(conn, buf, sizeof buf) > 0) {
                }
            ::close(conn);
        }
    }

    std::optional<std::string> reply_;
    Hangs hangs_;
    std::function<void()> before_reply_;
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

const std::string SOCKS5_NO_AUTH("\x05\x00", 2);

// Blocks until a child of ours has ended, without reaping it: the one who
// owns it still finds it (waitid with WNOWAIT).
void until_a_child_ended(idtype_t which, pid_t pid) {
    siginfo_t info{};
    while (::waitid(which, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

desktop::Child spawn_sh(const std::string& script) {
    auto child = desktop::Child::spawn("/bin/sh", {"-c", script});
    EXPECT_TRUE(child) << child.error().text();
    return std::move(*child);
}

// Gone altogether: a process that was killed but not reaped still has its id.
bool reaped(pid_t pid) {
    errno = 0;
    return ::kill(pid, 0) == -1 && errno == ESRCH;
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

TEST(RelayBinary, TheShippedLauncherIsFoundWithoutTheVariable) {
    desktop::AppHandle app;
    auto found = engine::relay::resolve_xray(app);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(fs::equivalent(*found, shim())) << found->string();
    EXPECT_EQ(::access(found->c_str(), X_OK), 0);
}

TEST(RelayReady, WaitsWithTimersAndGivesUpInTime) {
    auto relay = spawn_sh("exec sleep 30");
    base::ScopeExit stop([&relay] { (void)relay.kill_and_wait(); });
    auto port = testsupport::unused_port();
    auto start = std::chrono::steady_clock::now();
    auto once = desktop::block_on(engine::relay::wait_ready(relay, port, 0ms));
    ASSERT_FALSE(once);
    EXPECT_EQ(once.error().text(), "proxy relay did not become ready in time");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktop::block_on(engine::relay::wait_ready(relay, port, 500ms)));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 1300ms);

    // A listener that appears late is found at the next attempt; it stays until the wait is over.
    std::latch found(1);
    std::thread late([port, &found] {
        std::this_thread::sleep_for(400ms);
        Listener socks(port, SOCKS5_NO_AUTH);
        EXPECT_TRUE(socks.bound());
        found.wait();
    });
    start = std::chrono::steady_clock::now();
    auto ready = desktop::block_on(engine::relay::wait_ready(relay, port, 3s));
    took = std::chrono::steady_clock::now() - start;
    found.count_down();
    late.join();
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1200ms);
}

TEST(RelayReady, OnlyASocksAnswerWithoutAuthenticationCounts) {
    auto relay = spawn_sh("exec sleep 30");
    base::ScopeExit stop([&relay] { (void)relay.kill_and_wait(); });
    using Hangs = Listener::Hangs;
    struct Case {
        std::optional<std::string> reply;
        Hangs hangs;
        bool ready;
        const char* why;
    };
    const Case cases[] = {
        {SOCKS5_NO_AUTH, Hangs::Up, true, "a SOCKS5 listener that takes the engine without a password"},
        {std::string("\x05\xff", 2), Hangs::Up, false, "SOCKS5 that wants credentials is not our relay"},
        {std::string("\x04\x00", 2), Hangs::Up, false, "another SOCKS version"},
        {std::string("\x05", 1), Hangs::Up, false, "half an answer"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", Hangs::Up, false, "an HTTP server"},
        {std::nullopt, Hangs::Up, false, "accepts and hangs up"},
        {std::nullopt, Hangs::On, false, "accepts and never answers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto port = testsupport::unused_port();
        Listener foreign(port, c.reply, c.hangs);
        ASSERT_TRUE(foreign.bound());
        auto ready = desktop::block_on(engine::relay::wait_ready(relay, port, 0ms));
        if (c.ready) {
            EXPECT_TRUE(ready) << ready.error().text();
        } else {
            ASSERT_FALSE(ready);
            EXPECT_EQ(ready.error().text(), "proxy relay did not become ready in time");
        }
    }
}

TEST(RelayReady, ARelayThatEndedIsNotReadyWhateverAnswersOnItsPort) {
    auto relay = spawn_sh("exit 3");
    const auto pid = relay.pid();
    auto port = testsupport::unused_port();
    // Answers only once the relay has ended, so the answer always comes too late.
    Listener foreign(port, SOCKS5_NO_AUTH, Listener::Hangs::Up, [pid] { until_a_child_ended(P_PID, pid); });
    ASSERT_TRUE(foreign.bound());
    auto start = std::chrono::steady_clock::now();
    auto ready = desktop::block_on(engine::relay::wait_ready(relay, port, 5s));
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().text(), "proxy relay exited before it became ready (exit code 3)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "fails at once, not at the deadline";
    EXPECT_TRUE(reaped(pid));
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

TEST_F(RelayRun, AnEndedRelayFailsTheStartThoughAForeignListenerHoldsItsPort) {
    testsupport::write_file(res / "exits", "#!/bin/sh\nexit 3\n");
    fs::permissions(res / "exits", fs::perms::owner_all);
    testsupport::ScopedEnv exits("XRAY_BINARY_PATH", (res / "exits").c_str());
    auto port = engine::launch::free_port();
    ASSERT_TRUE(port);
    // The relay is this process's only child here; the listener answers once it has ended.
    Listener foreign(*port, SOCKS5_NO_AUTH, Listener::Hangs::Up, [] { until_a_child_ended(P_ALL, 0); });
    ASSERT_TRUE(foreign.bound());
    auto got = desktop::block_on(engine::relay::start(app, profile.path(), {"http", "h", 1, "u", "p"}, *port, 5s));
    ASSERT_FALSE(got) << "the engine's traffic would go to whoever holds the port";
    EXPECT_EQ(got.error().text(), "proxy relay exited before it became ready (exit code 3)");
    EXPECT_FALSE(fs::exists(profile / "data/xray/config.json"));
}

TEST_F(RelayRun, AnAbortWhileWaitingRemovesTheConfigurationAndReapsTheRelay) {
    // The relay tells its process id through a pipe, then never listens.
    const auto fifo = res / "pid.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testsupport::write_file(res / "mute", "#!/bin/sh\necho $$ > '" + fifo.string() + "'\nexec sleep 30\n");
    fs::permissions(res / "mute", fs::perms::owner_all);
    testsupport::ScopedEnv mute("XRAY_BINARY_PATH", (res / "mute").c_str());

    std::optional<Result<desktop::Child>> outcome;
    auto starting = [](std::optional<Result<desktop::Child>>& out, desktop::AppHandle app, fs::path dir,
                       std::uint16_t port) -> desktop::Task<void> {
        // Named first: g++ 12 destroys temporaries of a co_await expression twice when it unwinds.
        Upstream up{"http", "h", 1, "u", "p"};
        auto started = co_await engine::relay::start(app, std::move(dir), std::move(up), port, 30s);
        out.emplace(std::move(started));
    };
    auto task = desktop::spawn(starting(outcome, app, profile.path(), testsupport::unused_port()));

    // Opening blocks until the relay writes; reading ends when it has.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[32] = {};
    std::string text;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const pid_t pid = std::stoi(text);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(fs::exists(profile / "data/xray/config.json")) << "the relay is being waited for";

    task.abort();
    auto joined = [](desktop::TaskHandle t) -> desktop::Task<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto ended = t.join();
        auto limit = desktop::sleep(10s);
        auto race = std::move(ended) || std::move(limit);
        auto first = co_await std::move(race);
        co_return first.index() == 0;
    };
    ASSERT_TRUE(desktop::block_on(joined(task))) << "the abort ends the start";
    EXPECT_FALSE(outcome) << "the start did not run to its end";
    EXPECT_FALSE(fs::exists(profile / "data/xray/config.json")) << "the password does not stay on disk";
    EXPECT_TRUE(reaped(pid)) << "the relay is killed and reaped, no listener with the credentials stays";
}

TEST_F(RelayRun, AStaleConfigurationGoesBeforeANewStart) {
    const auto config = profile / "data/xray/config.json";
    fs::create_directories(config.parent_path());
    testsupport::write_file(config, R"({"outbounds": [{"settings": {"servers": [{"users": [{"pass": "old"}]}]}}]})");
    // The start fails before it writes anything: no relay executable to be found.
    testsupport::ScopedEnv missing("XRAY_BINARY_PATH", (res / "no-such-relay").c_str());
    auto got = desktop::block_on(engine::relay::start(app, profile.path(), {"http", "h", 1, "u", "p"}, 1, 1s));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with("xray relay binary not found")) << got.error().text();
    EXPECT_FALSE(fs::exists(config)) << "the earlier run's password is gone";
}
