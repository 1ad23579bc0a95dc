#pragma once

// Scripts that run in every new document of a prepared page or frame, before
// the page's own: one restores saved localStorage items, one puts the
// profile's exit IP into the addresses WebRTC reports.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cdp {

// From the array of "origins.json" ({"origin", "localStorage": [{"name", "value"}]} each):
// a script that writes its own origin's items that the page's localStorage
// does not hold yet. Unusable entries and items are passed over; a later
// entry for an origin replaces an earlier one.
std::string localstorage_injector_source(const nlohmann::json& origins);

// A script that rewrites public IPv4 addresses in ICE candidates and local
// descriptions to `exit_ip`, and withholds public IPv6 candidates.
std::string webrtc_injector_source(std::string_view exit_ip);

}  // namespace cdp
