#pragma once

// Saved cookies ("cookies.json", one JSON array of cookie objects) as the
// parameters of the DevTools command Storage.setCookies, and their injection
// into an engine with one such command.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "desktop/task.hpp"

namespace cdp {

// One saved cookie as a DevTools cookie parameter, or none when it cannot be
// set: no name, or nowhere to live (neither a domain nor a URL; logged, since
// the engine refuses the whole batch for one such cookie). `now` is UNIX time
// in seconds; a past expiry is moved to 30 days after it.
std::optional<nlohmann::json> cookie_to_cdp_param(const nlohmann::json& cookie, double now);

// Sets the saved cookies (an array) that convert in one Storage.setCookies; failures only warn.
desktop::Task<void> inject_cookies(std::string ws_url, base::json::Tree saved, std::int64_t profile_id);

}  // namespace cdp
