#include "proxy_check/result.hpp"

#include "store/describe.hpp"
#include "store/record.hpp"

namespace commands {
namespace {

constexpr std::string_view MODULE = "radivedodere_roz::commands";

}  // namespace

ProxyCheckResult ProxyCheckResult::from_geo(const engine::geo::IpInfo& info) {
    return {
        .ok = info.success,
        .message = info.message,
        .ip = info.ip,
        .ip_type = info.ip_type,
        .country = info.country,
        .country_code = info.country_code,
        .region = info.region,
        .city = info.city,
        .flag_emoji = info.flag_emoji,
        .isp = info.isp,
        .org = info.org,
        .asn = info.asn,
        .timezone = info.timezone,
        .latitude = info.latitude,
        .longitude = info.longitude,
    };
}

nlohmann::ordered_json ProxyCheckResult::to_json() const {
    using store::record::or_null;
    nlohmann::ordered_json j;
    j["ok"] = ok;
    j["message"] = or_null(message);
    j["ip"] = or_null(ip);
    j["ip_type"] = or_null(ip_type);
    j["country"] = or_null(country);
    j["country_code"] = or_null(country_code);
    j["region"] = or_null(region);
    j["city"] = or_null(city);
    j["flag_emoji"] = or_null(flag_emoji);
    j["isp"] = or_null(isp);
    j["org"] = or_null(org);
    j["asn"] = or_null(asn);
    j["timezone"] = or_null(timezone);
    j["latitude"] = or_null(latitude);
    j["longitude"] = or_null(longitude);
    return j;
}

std::string ProxyCheckResult::to_stored_text() const {
    // Replace, not throw, on invalid UTF-8 from the geo service.
    return to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

catalogue::TypeExpr ProxyCheckResult::type_reference(catalogue::TypeCollection& types) {
    return types.reference(
        MODULE, "ProxyCheckResult",
        catalogue::doc({"Flattened geo result rendered by the UI (subset of the geo-IP lookup service's response)."}),
        &ProxyCheckResult::type_description);
}

catalogue::Shape ProxyCheckResult::type_description(catalogue::TypeCollection&) {
    using namespace store::describe;
    auto f64 = [] { return opt(catalogue::prim(catalogue::Primitive::F64)); };
    return catalogue::StructShape{{
        field("ok", boolean()),
        field("message", opt(text())),
        field("ip", opt(text())),
        field("ip_type", opt(text())),
        field("country", opt(text())),
        field("country_code", opt(text())),
        field("region", opt(text())),
        field("city", opt(text())),
        field("flag_emoji", opt(text())),
        field("isp", opt(text())),
        field("org", opt(text())),
        field("asn", opt(i64())),
        field("timezone", opt(text())),
        field("latitude", f64()),
        field("longitude", f64()),
    }};
}

}  // namespace commands
