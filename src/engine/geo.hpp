#pragma once

// Exit-IP geo lookup: which public IP, country, timezone and network the
// traffic through a proxy (or direct) comes from.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/task.hpp"
#include "engine/proxy.hpp"
#include "base/masking.hpp"
#include "base/result.hpp"

namespace engine::geo {

// The proxy of one geo lookup.
struct ProxyTarget {
    std::string scheme;  // never empty
    std::string host;    // as configured, never blank
    std::string username;
    std::string password;
    std::uint16_t port = 0;

    // None when the host is blank or the port is not positive (the lookup goes
    // direct); an error for a port above 65535.
    static Result<std::optional<ProxyTarget>> from_config(const proxy::ProxyConfig& config);
    // The proxy URL, credentials percent-encoded.
    std::string url() const;

    bool operator==(const ProxyTarget&) const = default;
};

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string encode_userinfo(std::string_view text);

// The exit-IP geo answer, flattened.
struct IpInfo {
    bool success = false;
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

    // Strict: a duplicate key, a value of another JSON type or a missing
    // "success" makes the whole answer unreadable. Unknown keys are ignored.
    // An `ip`, `timezone` or `country_code` out of its form, or holding the
    // credentials of `secret` (the proxy the answer came through), is dropped
    // with a warning that leaves its text out.
    static Result<IpInfo> parse(std::string_view body, const base::Credentials& secret = {});

    bool operator==(const IpInfo&) const = default;
};

// Whether an exit IP or time zone, from the answer or cached from an earlier
// one, may stand for the profile: in its form, a zone that the zoneinfo folder
// ($TZDIR when set, else /usr/share/zoneinfo) holds as one (engine/zones.hpp),
// and no form of the proxy's credentials in it. The error says why not, never with the value.
Result<void> check_ip(std::string_view ip, const base::Credentials& secret);
Result<void> check_timezone(std::string_view name, const base::Credentials& secret);

// The machine's own public IP as the own-IP geo service reports it.
struct SelfGeo {
    std::optional<std::string> ip;
    std::optional<std::string> country;
    std::optional<std::string> region;
    std::optional<std::string> city;
    std::optional<std::string> org;

    static Result<SelfGeo> parse(std::string_view body);

    bool operator==(const SelfGeo&) const = default;
};

// The services' addresses: the build settings, unless the variables
// DURADAVUZIDA_GEO_URL / DURADAVUZIDA_SELF_GEO_URL name others (tests).
std::string exit_ip_service_url();
std::string own_ip_service_url();

inline constexpr std::string_view USER_AGENT = "curl/8.7.1";

// GET of the exit-IP service's root through `target` (direct without one),
// the whole request limited to `limit`. A record with success false is a result, not an error.
desktop::Task<Result<IpInfo>> lookup(std::optional<ProxyTarget> target, std::chrono::milliseconds limit);

// GET of an http or https link, direct, the whole request limited to `limit`:
// the reply's text (invalid UTF-8 replaced, trimmed, at most 200 characters)
// for a 2xx status; any other status fails with that text.
desktop::Task<Result<std::string>> http_get_text(std::string url, std::chrono::milliseconds limit);

// GET of the own-IP service, direct, the whole request limited to 5 seconds.
// Every failure (connection, time-out, a status outside 200 to 299, an
// unreadable answer) gives none: the caller only misses the location.
desktop::Task<std::optional<SelfGeo>> resolve_self_geo();

}  // namespace engine::geo
