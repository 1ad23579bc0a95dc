#pragma once

// What the agent API asks of the running profiles.

#include <cstdint>
#include <optional>
#include <string>

namespace mcp::api {

class Running {
public:
    bool is_running(std::int64_t id) const;
    std::optional<std::string> mcp_proxy_url(std::int64_t id) const;
    std::optional<std::string> connect_token(std::int64_t id) const;
};

}  // namespace mcp::api
