#include "cdp/cookies.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "cdp/client.hpp"
#include "cdp/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"

namespace cdp {
namespace {

using nlohmann::json;

constexpr auto TARGET = log_targets::CDP;
// The injection is a step of the launch and is reported as one.
constexpr auto LAUNCH_TARGET = log_targets::SUPERVISOR;
// Seconds from 1601-01-01 (the engine's own cookie epoch) to 1970-01-01.
constexpr double WINDOWS_EPOCH_OFFSET = 11644473600.0;
constexpr double THIRTY_DAYS = 2592000.0;

using base::json::member;

// The first of the keys that is present (not the first that is usable).
const json* first_present(const json& object, const char* key, const char* fallback) {
    if (const auto* found = member(object, key)) return found;
    return member(object, fallback);
}

std::string text_or_empty(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

std::optional<std::string> policy_of_number(long long n) {
    switch (n) {
        case 0: return "None";
        case 1: return "Lax";
        case 2: return "Strict";
        default: return std::nullopt;
    }
}

// A text that reads as a signed decimal integer (optional sign, digits only)
// maps like that number; anything else is not a number at all.
std::optional<std::optional<std::string>> policy_of_integer_text(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    if (s.empty()) return policy_of_number(0);  // "-0" is 0 too
    if (negative || s.size() > 1) return std::optional<std::string>();
    return policy_of_number(s.front() - '0');
}

std::optional<std::string> same_site(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        // Read through the unsigned form first: values beyond the signed range are not 0, 1 or 2 either.
        if (v->is_number_unsigned()) return v->get<std::uint64_t>() <= 2 ? policy_of_number(v->get<long long>()) : std::nullopt;
        return policy_of_number(v->get<long long>());
    }
    if (!v->is_string()) return std::nullopt;
    auto text = base::trim(v->get_ref<const std::string&>());
    if (auto numeric = policy_of_integer_text(text)) return *numeric;
    auto lower = base::to_lower_ascii(text);
    if (lower == "lax") return "Lax";
    if (lower == "strict") return "Strict";
    if (lower == "none" || lower == "no_restriction") return "None";
    return std::nullopt;
}

std::optional<bool> http_only(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        auto lower = base::to_lower_ascii(v->get_ref<const std::string&>());
        if (lower == "1" || lower == "true") return true;
        if (lower == "0" || lower == "false") return false;
    }
    return std::nullopt;
}

// Decimal notation only: no blanks, no hexadecimal, no "inf" or "nan".
std::optional<double> decimal_text(std::string_view s) { return base::parse_number<double>(s, {.plus = true}); }

// UNIX seconds, or none for a session cookie.
std::optional<double> expiry(const json& cookie) {
    for (const char* key : {"expiry", "expires", "expirationDate"}) {
        const auto* value = member(cookie, key);
        if (!value || !value->is_number()) continue;
        double seconds = value->get<double>();
        if (seconds > 0 && std::isfinite(seconds)) return seconds;
        return std::nullopt;  // this key decides: no expiry
    }
    const auto* utc = member(cookie, "expires_utc");
    if (!utc) return std::nullopt;
    std::optional<double> micros;
    if (utc->is_number()) micros = utc->get<double>();
    else if (utc->is_string()) micros = decimal_text(utc->get<std::string>());
    if (!micros || !(*micros > 0)) return std::nullopt;
    double seconds = *micros / 1000000.0 - WINDOWS_EPOCH_OFFSET;
    if (!(seconds > 0) || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// UNIX time with its fraction; 0 when the clock reads before 1970.
double unix_now_precise() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0.0;
    return std::chrono::duration<double>(since).count();
}

}  // namespace

std::optional<json> cookie_to_cdp_param(const json& cookie, double now) {
    if (!cookie.is_object()) return std::nullopt;
    auto name = text_or_empty(member(cookie, "name"));
    if (name.empty()) return std::nullopt;
    auto value = text_or_empty(member(cookie, "value"));
    auto domain = text_or_empty(member(cookie, "domain"));
    auto host = std::string_view(domain);
    while (host.starts_with('.')) host.remove_prefix(1);
    auto path = text_or_empty(member(cookie, "path"));
    if (path.empty()) path = "/";
    const auto* secure_flag = member(cookie, "secure");
    bool secure = secure_flag && secure_flag->is_boolean() && secure_flag->get<bool>();

    auto policy = same_site(first_present(cookie, "sameSite", "samesite"));
    const bool host_prefixed = name.starts_with("__Host-");
    if (host_prefixed || name.starts_with("__Secure-")) secure = true;
    else if (policy == "None") secure = true;

    json param = json::object();
    if (host_prefixed) {
        path = "/";
        if (!host.empty()) param["url"] = "https://" + std::string(host);
    } else if (!domain.empty()) {
        param["domain"] = domain;
    }
    if (!param.contains("url") && !param.contains("domain")) {
        LOG_WARN(TARGET, "skipping cookie without domain or url", {"cookie", base::to_utf8_lossy(name)});
        return std::nullopt;
    }

    if (auto flag = http_only(first_present(cookie, "httpOnly", "httponly"))) param["httpOnly"] = *flag;
    if (policy) param["sameSite"] = *policy;
    if (auto expires = expiry(cookie)) param["expires"] = *expires < now ? now + THIRTY_DAYS : *expires;
    param["name"] = name;
    param["value"] = value;
    param["path"] = path;
    param["secure"] = secure;
    return param;
}

desktop::Task<void> inject_cookies(std::string ws_url, base::json::Tree saved, std::int64_t profile_id) {
    if (!saved.value.is_array() || saved.value.empty()) co_return;
    const double now = unix_now_precise();
    json cookies = json::array();
    for (const auto& cookie : saved.value)
        if (auto param = cookie_to_cdp_param(cookie, now)) cookies.push_back(std::move(*param));
    const auto n = cookies.size();
    if (n == 0) {
        LOG_INFO(LAUNCH_TARGET, "cookies injected", {"profile", profile_id}, {"n", 0});
        co_return;
    }
    json params;
    params["cookies"] = std::move(cookies);
    std::string method = "Storage.setCookies";
    auto sent = co_await cdp_command(std::move(ws_url), std::move(method), std::move(params));
    if (sent) LOG_INFO(LAUNCH_TARGET, "cookies injected", {"profile", profile_id}, {"n", n});
    else LOG_WARN(LAUNCH_TARGET, "cookie inject failed: " + sent.error().text(), {"profile", profile_id});
}

}  // namespace cdp
