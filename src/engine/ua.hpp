#pragma once

// The DevTools user-agent override of a profile with a forced user agent.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine::ua {

// The parameters of Network.setUserAgentOverride, with client-hint metadata
// that matches the user agent; none when it is absent or blank.
std::optional<nlohmann::json> build_override(std::optional<std::string_view> user_agent,
                                             std::optional<std::string_view> accept_language);

}  // namespace engine::ua
