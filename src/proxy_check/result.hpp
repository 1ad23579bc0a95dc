#pragma once

// The answer of a proxy check. It lives below the supervisor and the command
// surface because both write it: the launch records its check on the library
// proxy, and the check command answers with it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue/types.hpp"
#include "engine/geo.hpp"

namespace commands {

// The flattened geo answer for a proxy's exit IP; field order is the JSON key order.
struct ProxyCheckResult {
    bool ok = false;
    std::optional<std::string> message;
    std::optional<std::string> ip;
    std::optional<std::string> ip_type;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::string> flag_emoji;
    std::optional<std::string> isp;
    std::optional<std::string> org;
    std::optional<std::int64_t> asn;
    std::optional<std::string> timezone;
    std::optional<double> latitude;
    std::optional<double> longitude;

    bool operator==(const ProxyCheckResult&) const = default;

    static ProxyCheckResult from_geo(const engine::geo::IpInfo& info);

    // All fifteen keys in order, absent values as null.
    nlohmann::ordered_json to_json() const;
    // The compact text kept in a proxy's last check.
    std::string to_stored_text() const;

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
    static catalogue::Shape type_description(catalogue::TypeCollection& types);
};

}  // namespace commands
