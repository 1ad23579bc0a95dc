#pragma once

// Saved cookies ("cookies.json", one JSON array of cookie objects) as the
// parameters of the DevTools command Storage.setCookies.

#include <optional>

#include <nlohmann/json.hpp>

namespace cdp {

// One saved cookie as a DevTools cookie parameter, or none when it cannot be
// set: no name, or nowhere to live (neither a domain nor a URL; logged, since
// the engine refuses the whole batch for one such cookie). `now` is UNIX time
// in seconds; a past expiry is moved to 30 days after it.
std::optional<nlohmann::json> cookie_to_cdp_param(const nlohmann::json& cookie, double now);

}  // namespace cdp
