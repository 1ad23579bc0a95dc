#include "engine/proxy.hpp"

#include <fmt/format.h>

#include "engine/geo.hpp"
#include "net/http.hpp"
#include "base/text.hpp"

namespace engine::proxy {

Result<std::uint16_t> checked_port(std::int64_t port) {
    if (port < 1 || port > 65535) return fail(fmt::format("proxy port {} is outside 1-65535", port));
    return static_cast<std::uint16_t>(port);
}

Result<std::optional<std::string>> ProxyConfig::to_mcp_proxy_url() const {
    auto trimmed = base::trim(host);
    if (trimmed.empty() || port <= 0) return std::optional<std::string>();
    TRY(checked_port(port));
    std::string out_scheme = scheme.empty() ? "http"
                             : (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") ? "socks5h"
                                                                                                  : scheme;
    std::string userinfo;
    if (username && !username->empty() && password)
        userinfo = geo::encode_userinfo(*username) + ":" + geo::encode_userinfo(*password) + "@";
    return std::optional<std::string>(fmt::format("{}://{}{}:{}", out_scheme, userinfo, net::url_host(trimmed), port));
}

}  // namespace engine::proxy
