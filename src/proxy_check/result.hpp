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
        fields(*this, f);
    }
    template <class F>
    void for_each_field(F&& f) {
        fields(*this, f);
    }

    // The compact text kept in a proxy's last check.
    std::string to_stored_text() const;

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& r, F& f) {
        f("ok", r.success);
        f("message", r.message);
        f("ip", r.ip);
        f("ip_type", r.ip_type);
        f("country", r.country);
        f("country_code", r.country_code);
        f("region", r.region);
        f("city", r.city);
        f("flag_emoji", r.flag_emoji);
        f("isp", r.isp);
        f("org", r.org);
        f("asn", r.asn);
        f("timezone", r.timezone);
        f("latitude", r.latitude);
        f("longitude", r.longitude);
    }
};

}  // namespace proxy_check
