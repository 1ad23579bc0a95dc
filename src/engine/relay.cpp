#include "engine/relay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <nlohmann/json.hpp>

#include "base/build_info.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "desktop/runtime.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/scope.hpp"
#include "base/text.hpp"
#include "profile_files/profile_paths.hpp"

namespace engine::relay {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr auto TARGET = log_targets::RELAY;


bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string path_text(const fs::path& p) { return base::to_utf8_lossy(p.string()); }

// The SOCKS5 greeting offering only "no authentication", and the answer
// that accepts it: what the engine will send and needs back.
constexpr unsigned char GREETING[] = {0x05, 0x01, 0x00};
constexpr unsigned char ACCEPTED[] = {0x05, 0x00};

desktop::Task<bool> greet(asio::ip::tcp::socket& socket, std::uint16_t port) {
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    auto connected = co_await socket.async_connect(at, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(connected)) co_return false;
    auto sent = co_await asio::async_write(socket, asio::buffer(GREETING), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(sent)) co_return false;
    std::array<unsigned char, sizeof ACCEPTED> answer{};
    auto got = co_await asio::async_read(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(got)) co_return false;
    co_return std::equal(answer.begin(), answer.end(), std::begin(ACCEPTED));
}

// One attempt at the greeting, given up after `limit`.
desktop::Task<bool> answers_socks5(std::uint16_t port, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(ex);
    asio::steady_timer timer(ex, limit);
    auto exchange = greet(socket, port);
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(exchange) || std::move(expiry);
    auto outcome = co_await std::move(race);
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return outcome.index() == 0 && std::get<0>(outcome);
}

// Fails once the relay has ended: whatever answers on its port then is not the relay.
Result<void> still_running(desktop::Child& relay) {
    const auto status = TRY(base::with_context(relay.try_wait(), "proxy relay could not be watched"));
    if (!status) return {};
    const auto& ended = *status;
    if (ended.code) return fail(fmt::format("proxy relay exited before it became ready (exit code {})", *ended.code));
    return fail(fmt::format("proxy relay exited before it became ready (signal {})", ended.signal.value_or(0)));
}

fs::path config_path(const fs::path& profile_dir) { return ProfilePaths::in_folder(profile_dir).relay_config_path; }

void remove_or_warn(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) LOG_WARN(TARGET, "could not remove the relay configuration", {"path", path_text(p)}, {"error", ec.message()});
}

}  // namespace

Result<std::optional<Upstream>> Upstream::from_config(const proxy::ProxyConfig& config) {
    if (base::trim(config.host).empty() || config.port <= 0) return std::optional<Upstream>();
    Upstream up;
    up.user = config.username.value_or("");
    up.pass = config.password.value_or("");
    if (up.user.empty() && up.pass.empty()) return std::optional<Upstream>();
    TRY(proxy::checked_port(config.port));
    up.scheme = config.scheme.empty() ? "http" : config.scheme;
    up.host = config.host;
    up.port = config.port;
    return std::optional<Upstream>(std::move(up));
}

std::string resource_name() { return fmt::format("xray-{}{}", base::platform::PROCESSOR, base::platform::TARGET_SUFFIX); }

Result<fs::path> resolve_xray(const desktop::AppHandle& app) {
    if (auto env = base::env_var("XRAY_BINARY_PATH"); env && base::is_valid_utf8(*env) && is_regular(*env))
        return fs::path(*env);
    const auto name = resource_name();
    if (auto found = app.resource_path(name, is_regular)) return *found;
    return fail(fmt::format("xray relay binary not found ({}). Bundle it under {}/resources/ or set XRAY_BINARY_PATH. "
                            "Needed to authenticate proxies with credentials.",
                            name, base::build::source_dir()));
}

Result<std::string> config_text(const fs::path& relay_dir, const Upstream& upstream, std::uint16_t port) {
    auto upstream_port = TRY(proxy::checked_port(upstream.port));
    using nlohmann::json;
    const auto& scheme = upstream.scheme;
    const bool socks = scheme == "socks" || scheme == "socks5" || scheme == "socks5h";
    json server = {{"address", upstream.host},
                   {"port", upstream_port},
                   {"users", json::array({{{"pass", upstream.pass}, {"user", upstream.user}}})}};
    json outbound = {{"protocol", socks ? "socks" : "http"},
                     {"settings", {{"servers", json::array({server})}}},
                     {"tag", "out"}};
    // A TLS proxy is spoken to over TLS, its certificate checked against the
    // host name; HTTP/1.1 because proxies answer CONNECT there, rarely over h2.
    if (scheme == "https")
        outbound["streamSettings"] = {
            {"network", "tcp"},
            {"security", "tls"},
            {"tlsSettings", {{"alpn", json::array({"http/1.1"})}, {"serverName", upstream.host}}}};
    json config = {
        {"inbounds", json::array({{{"listen", "127.0.0.1"},
                                   {"port", port},
                                   {"protocol", "socks"},
                                   {"settings", {{"auth", "noauth"}, {"udp", true}}},
                                   {"tag", "in"}}})},
        {"log",
         {{"access", path_text(relay_dir / "access.log")},
          {"error", path_text(relay_dir / "error.log")},
          {"loglevel", "warning"}}},
        {"outbounds", json::array({outbound})},
    };
    try {
        return config.dump(2);
    } catch (const json::exception& e) {
        return fail(AppError::json(e.what()));
    }
}

Result<fs::path> write_config(const fs::path& profile_dir, const Upstream& upstream, std::uint16_t port) {
    const auto path = config_path(profile_dir);
    const auto dir = path.parent_path();
    TRY(base::create_dirs(dir));
    auto text = TRY(config_text(dir, upstream, port));
    TRY(paths::atomic_write(path, text, 0600));
    return path;
}

Result<desktop::Child> spawn_xray(const fs::path& xray, const fs::path& config) {
    LOG_INFO(TARGET, "starting proxy relay", {"xray", path_text(xray)}, {"config", path_text(config)});
    return base::with_context(
        desktop::Child::spawn(xray, {"run", "-c", config.string()}, desktop::SpawnOptions::discard_output()),
        "failed to start xray relay", base::Cause::Message);
}

desktop::Task<Result<void>> wait_ready(desktop::Child& relay, std::uint16_t port, std::chrono::milliseconds allowed) {
    const auto deadline = std::chrono::steady_clock::now() + allowed;
    for (;;) {
        CO_TRY(still_running(relay));
        const bool answered = co_await answers_socks5(port, std::chrono::milliseconds(300));
        // The relay may have ended while another listener answered on its port.
        CO_TRY(still_running(relay));
        if (answered) co_return Result<void>{};
        if (std::chrono::steady_clock::now() >= deadline) co_return fail("proxy relay did not become ready in time");
        co_await desktop::sleep(std::chrono::milliseconds(100));
    }
}

desktop::Task<Result<desktop::Child>> start(desktop::AppHandle app, fs::path profile_dir, Upstream upstream,
                                            std::uint16_t port, std::chrono::milliseconds allowed) {
    // A configuration left by an earlier run (one that was killed while its relay started) holds a password.
    const auto stale = config_path(profile_dir);
    remove_or_warn(stale);
    auto xray = CO_TRY(resolve_xray(app));
    auto config = CO_TRY(write_config(profile_dir, upstream, port));
    // The relay has read its configuration once it answers; from then on, and
    // on every way out of here (an abort included), the file only holds the password.
    base::ScopeExit remove_config([&config] { remove_or_warn(config); });
    auto child = CO_TRY(spawn_xray(xray, config));
    // Until it is handed over, a relay that was started is also stopped here,
    // so that no listener with the user's credentials outlives a failed or
    // aborted start. Killed, the relay ends at once: reaping it in place
    // blocks this worker only briefly.
    base::ScopeExit stop_relay([&child] { (void)child.kill_and_wait(); });
    auto ready = co_await wait_ready(child, port, allowed);
    if (!ready) co_return std::unexpected(std::move(ready).error());
    stop_relay.release();
    co_return std::move(child);
}

}  // namespace engine::relay
