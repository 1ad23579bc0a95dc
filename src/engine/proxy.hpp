#pragma once

// The proxy of one launch.

#include <cstdint>
#include <optional>
#include <string>

namespace engine::proxy {

// Built from a library proxy; when a local relay runs, the engine gets a
// second one for the relay's endpoint (socks5, 127.0.0.1, its port, no credentials).
struct ProxyConfig {
    std::string scheme;  // as stored, normally "http", "https" or "socks5"; may be empty
    std::string host;    // as stored
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::int64_t port = 0;

    bool operator==(const ProxyConfig&) const = default;
};

}  // namespace engine::proxy
