#pragma once

// The local relay for a proxy with credentials: the engine's proxy flag can
// carry no user name or password, so the engine talks to a SOCKS listener on
// 127.0.0.1 that forwards every connection to the upstream with them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "desktop/task.hpp"
#include "engine/proxy.hpp"
#include "base/result.hpp"

namespace engine::relay {

struct Upstream {
    std::string scheme;  // "http" when the proxy's is empty
    std::string host;    // unchanged
    std::int64_t port = 0;
    std::string user;
    std::string pass;

    // None when the proxy needs no relay (no usable host or port, no
    // credentials); an error for a port above 65535.
    static Result<std::optional<Upstream>> from_config(const proxy::ProxyConfig& config);

    bool operator==(const Upstream&) const = default;
};

// The resource name of the relay executable for this build.
std::string resource_name();

// XRAY_BINARY_PATH when it names a regular file, else the shipped resource.
Result<std::filesystem::path> resolve_xray(const desktop::AppHandle& app);

// The relay's configuration as written (keys sorted, two-space indentation).
Result<std::string> config_text(const std::filesystem::path& relay_dir, const Upstream& upstream, std::uint16_t port);

// Writes <profile folder>/data/xray/config.json, owner-only from its creation
// (it holds the upstream's password), and returns its path.
Result<std::filesystem::path> write_config(const std::filesystem::path& profile_dir, const Upstream& upstream,
                                           std::uint16_t port);

// Starts `xray run -c config`, output discarded. The caller owns the child.
Result<desktop::Child> spawn_xray(const std::filesystem::path& xray, const std::filesystem::path& config);

// Succeeds once the relay answers on 127.0.0.1:port: the port accepts a
// SOCKS5 greeting without authentication, and `relay` still runs before and
// after each attempt (a relay that exited, reaped here, fails at once: what
// answers on its port then is someone else). Fails after `allowed`. The
// first attempt is immediate; attempts time out after 300 ms and are 100 ms apart.
desktop::Task<Result<void>> wait_ready(desktop::Child& relay, std::uint16_t port, std::chrono::milliseconds allowed);

// resolve, write, spawn and wait in one: the running relay, or the error of
// the failed step with the relay killed and reaped. However it ends (an
// abort of the task included) the configuration file, which holds the
// password, is gone afterwards, also one an earlier run left behind.
desktop::Task<Result<desktop::Child>> start(desktop::AppHandle app, std::filesystem::path profile_dir, Upstream upstream,
                                            std::uint16_t port, std::chrono::milliseconds allowed);

}  // namespace engine::relay
