#include "supervisor/relay.hpp"

#include "desktop/runtime.hpp"
#include "engine/launch.hpp"
#include "engine/relay.hpp"
#include "settings/config.hpp"

namespace supervisor {

desktop::Task<Result<RelaySetup>> setup_relay(desktop::AppHandle app, ProfilePaths paths,
                                              std::optional<engine::proxy::ProxyConfig> proxy) {
    if (!proxy) co_return RelaySetup{};
    auto upstream = CO_TRY(engine::relay::Upstream::from_config(*proxy));
    if (!upstream) {
        auto url = CO_TRY(proxy->to_mcp_proxy_url());
        co_return RelaySetup{std::move(proxy), std::nullopt, std::move(url)};
    }
    const auto port = CO_TRY(engine::launch::free_port());
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->relay_ready());
    auto profile_dir = paths.dir_path;
    auto relay_upstream = std::move(*upstream);
    auto started = co_await engine::relay::start(std::move(app), std::move(profile_dir), std::move(relay_upstream), port,
                                                 allowed);
    if (!started) co_return std::unexpected(std::move(started).error());
    RelaySetup setup;
    setup.proxy = engine::proxy::ProxyConfig{"socks5", "127.0.0.1", std::nullopt, std::nullopt, port};
    setup.relay = std::move(*started);
    setup.mcp_proxy_url = "http://127.0.0.1:" + std::to_string(port);
    co_return setup;
}

void kill_relay(std::optional<desktop::Child>& relay) {
    if (!relay) return;
    (void)relay->kill_and_wait();
    relay.reset();
}

}  // namespace supervisor
