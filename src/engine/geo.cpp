#include "engine/geo.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <new>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/build_info.hpp"
#include "base/env.hpp"
#include "base/geo_forms.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "desktop/runtime.hpp"
#include "engine/log_targets.hpp"
#include "engine/zones.hpp"
#include "logging/log.hpp"
#include "net/http.hpp"

namespace engine::geo {
namespace {

using nlohmann::json;

// Parses `body` as one JSON object; a key given twice in any object is refused.
// The answer stays a document, freed as one, and is read in place.
Result<base::json::Document> parse_object(std::string_view body) {
    auto parsed = base::json::parse_unique(body);
    if (!parsed) return fail(parsed.error().payload());
    if (!parsed->value.is_object()) return fail("expected a JSON object");
    return parsed;
}

// The value of `key`: absent when missing or null, an error for another type.
Result<std::optional<std::string>> text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(fmt::format("`{}`: expected a string", key));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::optional<double>> number(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<double>();
    if (!it->is_number()) return fail(fmt::format("`{}`: expected a number", key));
    return std::optional<double>(it->get<double>());
}

Result<std::optional<std::int64_t>> integer(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::optional<std::int64_t>();
    if (it->is_number_integer() && !it->is_number_unsigned()) return std::optional<std::int64_t>(it->get<std::int64_t>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    return fail(fmt::format("`{}`: expected a 64-bit integer", key));
}

Result<const json*> nested(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return static_cast<const json*>(nullptr);
    if (!it->is_object()) return fail(fmt::format("`{}`: expected an object", key));
    return &*it;
}

// Where the zones' files are, as the C library looks for them.
std::filesystem::path zoneinfo_dir() {
    if (auto dir = base::env_var("TZDIR"); dir && !dir->empty()) return *dir;
    return "/usr/share/zoneinfo";
}

Result<void> without_credentials(std::string_view value, const base::Credentials& secret) {
    if (base::without_secrets(value, std::span(&secret, 1)) != value) return fail("holds the proxy's credentials");
    return {};
}

// Drops `field` of the answer when `check` refuses it; the warning leaves the answer's text out.
template <class Check>
void keep_if(std::optional<std::string>& field, std::string_view name, Check check) {
    if (!field) return;
    if (auto checked = check(*field); !checked) {
        LOG_WARN(log_targets::GEO, fmt::format("exit-IP answer's `{}` dropped: {}", name, checked.error().text()));
        field.reset();
    }
}

std::string service_url(const char* variable, std::string_view built_in) {
    auto trimmed = base::setting_url(variable, built_in);
    while (trimmed.ends_with('/')) trimmed.pop_back();
    return trimmed + "/";
}

}  // namespace

Result<std::optional<ProxyTarget>> ProxyTarget::from_config(const proxy::ProxyConfig& config) {
    if (base::trim(config.host).empty() || config.port <= 0) return std::optional<ProxyTarget>();
    auto port = TRY(proxy::checked_port(config.port));
    return std::optional<ProxyTarget>(ProxyTarget{config.scheme.empty() ? "http" : config.scheme, config.host,
                                                  config.username.value_or(""), config.password.value_or(""), port});
}

std::string ProxyTarget::url() const {
    std::string userinfo;
    if (!username.empty() || !password.empty())
        userinfo = encode_userinfo(username) + ":" + encode_userinfo(password) + "@";
    return fmt::format("{}://{}{}:{}", scheme, userinfo, net::url_host(host), port);
}

std::string encode_userinfo(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) out.push_back(ch);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// An answer read whole can still leave too little memory for the fields taken out of it.
Result<IpInfo> IpInfo::parse(std::string_view body, const base::Credentials& secret) try {
    const auto parsed = TRY(parse_object(body));
    const auto& doc = parsed.value;
    auto success = doc.find("success");
    if (success == doc.end()) return fail("missing field `success`");
    if (!success->is_boolean()) return fail("`success`: expected a boolean");
    IpInfo info;
    info.success = success->get<bool>();
    info.message = TRY(text(doc, "message"));
    info.ip = TRY(text(doc, "ip"));
    info.ip_type = TRY(text(doc, "type"));
    info.country = TRY(text(doc, "country"));
    info.country_code = TRY(text(doc, "country_code"));
    info.region = TRY(text(doc, "region"));
    info.city = TRY(text(doc, "city"));
    info.latitude = TRY(number(doc, "latitude"));
    info.longitude = TRY(number(doc, "longitude"));
    if (const json* flag = TRY(nested(doc, "flag"))) info.flag_emoji = TRY(text(*flag, "emoji"));
    if (const json* conn = TRY(nested(doc, "connection"))) {
        info.isp = TRY(text(*conn, "isp"));
        info.org = TRY(text(*conn, "org"));
        info.asn = TRY(integer(*conn, "asn"));
    }
    if (const json* tz = TRY(nested(doc, "timezone"))) info.timezone = TRY(text(*tz, "id"));
    // These three go onto the engine's command line and into the profile row.
    keep_if(info.ip, "ip", [&](std::string_view ip) { return check_ip(ip, secret); });
    keep_if(info.timezone, "timezone", [&](std::string_view name) { return check_timezone(name, secret); });
    keep_if(info.country_code, "country_code", [&](std::string_view code) -> Result<void> {
        if (!base::is_country_code(code)) return fail("not two ASCII letters");
        return without_credentials(code, secret);
    });
    return info;
} catch (const std::bad_alloc&) {
    return fail("out of memory");
}

Result<void> check_ip(std::string_view ip, const base::Credentials& secret) {
    if (!base::is_ip_address(ip)) return fail("not an IPv4 or IPv6 address");
    return without_credentials(ip, secret);
}

Result<void> check_timezone(std::string_view name, const base::Credentials& secret) {
    if (!base::is_timezone_name(name)) return fail("not a time-zone name");
    if (!zones::is_zone(zoneinfo_dir(), name)) return fail("no such zone in the zoneinfo folder");
    return without_credentials(name, secret);
}

Result<SelfGeo> SelfGeo::parse(std::string_view body) {
    const auto parsed = TRY(parse_object(body));
    const auto& doc = parsed.value;
    SelfGeo geo;
    geo.ip = TRY(text(doc, "ip"));
    geo.country = TRY(text(doc, "country"));
    geo.region = TRY(text(doc, "region"));
    geo.city = TRY(text(doc, "city"));
    geo.org = TRY(text(doc, "org"));
    return geo;
}

std::string exit_ip_service_url() { return service_url("DURADAVUZIDA_GEO_URL", base::build::geo_url()); }
std::string own_ip_service_url() {
    return base::setting_url("DURADAVUZIDA_SELF_GEO_URL", base::build::self_geo_url());
}

desktop::Task<Result<IpInfo>> lookup(std::optional<ProxyTarget> target, std::chrono::milliseconds limit) {
    net::Request request;
    request.url = exit_ip_service_url();
    request.timeout = limit;
    request.user_agent = std::string(USER_AGENT);
    if (target) {
        request.proxy = target->url();
        CO_TRY(base::with_context(net::check_proxy_url(*request.proxy), "invalid proxy"));
    }
    auto pending = net::perform_async(std::move(request));
    auto answer = co_await std::move(pending);
    const auto response = CO_TRY(base::with_context(std::move(answer), "request failed through proxy"));
    const auto secret = target ? base::Credentials{target->username, target->password} : base::Credentials{};
    co_return base::with_context(IpInfo::parse(response.body, secret), "bad response from the exit-IP geo service");
}

desktop::Task<std::optional<SelfGeo>> resolve_self_geo() {
    net::Request request;
    request.url = own_ip_service_url();
    request.timeout = std::chrono::seconds(5);
    request.user_agent = std::string(USER_AGENT);
    auto pending = net::perform_async(std::move(request));
    auto answer = co_await std::move(pending);
    if (!answer || answer->status() < 200 || answer->status() > 299) co_return std::nullopt;
    auto geo = SelfGeo::parse(answer->body);
    if (!geo) co_return std::nullopt;
    co_return std::move(*geo);
}

}  // namespace engine::geo
