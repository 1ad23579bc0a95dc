#pragma once

// The answer of a proxy check. It lives below the supervisor and the command
// surface because both write it: the launch records its check on the library
// proxy, and the check command answers with it.

#include <string>

#include "catalogue/types.hpp"
#include "engine/geo.hpp"

namespace proxy_check {

// The geo answer for a proxy's exit IP in its JSON form: the same fifteen
// fields, the success flag written as "ok"; field order is the JSON key order.
struct ProxyCheckResult : engine::geo::IpInfo {
    bool operator==(const ProxyCheckResult&) const = default;

    static ProxyCheckResult from_geo(const engine::geo::IpInfo& info) { return {info}; }

    template <class F>
    void for_each_field(F&& f) const {
        f("ok", success);
        f("message", message);
        f("ip", ip);
        f("ip_type", ip_type);
        f("country", country);
        f("country_code", country_code);
        f("region", region);
        f("city", city);
        f("flag_emoji", flag_emoji);
        f("isp", isp);
        f("org", org);
        f("asn", asn);
        f("timezone", timezone);
        f("latitude", latitude);
        f("longitude", longitude);
    }

    // The compact text kept in a proxy's last check.
    std::string to_stored_text() const;

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

}  // namespace proxy_check
