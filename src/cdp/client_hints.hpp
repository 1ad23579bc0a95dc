#pragma once

// The User-Agent and client-hint request headers an override stands for, as
// the engine writes them.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cdp {

// The value of the client-hint request header `name` (lower case, e.g.
// "sec-ch-ua-platform") for the override's `userAgentMetadata`, as the engine
// writes it; none for a hint the metadata cannot give.
std::optional<std::string> client_hint_value(std::string_view name, const nlohmann::json& metadata);

// The headers of a held request (the event's name-to-value object) as the
// override has them, in the form Fetch.continueRequest takes: the user agent
// (added when the request has none yet) and every client hint replaced, all
// else as the request carries it. None when they cannot be built.
std::optional<nlohmann::json> rewritten_headers(const nlohmann::json& headers, const nlohmann::json& ua_override);

}  // namespace cdp
