#pragma once

// The proxy of one launch.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace engine::proxy {

// Built from a library proxy by the launch; when a local relay runs, the engine
// gets a second one for the relay's endpoint (socks5, 127.0.0.1, its port, no credentials).
struct ProxyConfig {
    std::string scheme;  // as stored, normally "http", "https" or "socks5"; may be empty
    std::string host;    // as stored
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::int64_t port = 0;

    // The proxy URL handed to agents (host names resolved through a socks
    // proxy); none without a usable host or a positive port. A port above
    // 65535 is an error, never cut to 16 bits.
    Result<std::optional<std::string>> to_mcp_proxy_url() const;

    bool operator==(const ProxyConfig&) const = default;
};

// Fails for a port outside 1-65535, naming the port.
Result<std::uint16_t> checked_port(std::int64_t port);

}  // namespace engine::proxy
