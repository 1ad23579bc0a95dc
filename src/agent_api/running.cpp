/*
 * Answers for any id as if nothing were running: false, no proxy URL, no connect token.
 */
#include "agent_api/running.hpp"

namespace mcp::api {

bool Running::is_running(std::int64_t) const { return false; }
std::optional<std::string> Running::mcp_proxy_url(std::int64_t) const { return std::nullopt; }
std::optional<std::string> Running::connect_token(std::int64_t) const { return std::nullopt; }

}  // namespace mcp::api
