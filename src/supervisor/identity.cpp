#include "supervisor/identity.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "desktop/runtime.hpp"
#include "engine/locale.hpp"
#include "logging/log.hpp"
#include "proxy_check/masking.hpp"
#include "settings/config.hpp"
#include "supervisor/log_targets.hpp"
#include "supervisor/status.hpp"

namespace supervisor {

namespace {

constexpr auto TARGET = log_targets::SUPERVISOR;

bool blank(const std::optional<std::string>& text) { return !text || base::trim(*text).empty(); }

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

desktop::Task<void> run_lookup(std::shared_ptr<std::optional<Result<engine::geo::IpInfo>>> out,
                               std::optional<engine::geo::ProxyTarget> target, std::chrono::milliseconds limit) {
    auto result = co_await engine::geo::lookup(std::move(target), limit);
    *out = std::move(result);
}

}  // namespace

bool needs_geo(const store::profile::Profile& profile) {
    return blank(profile.locale) || blank(profile.timezone) || profile.webrtc_mode == "real";
}

std::optional<GeoTask> spawn_geo_task(const store::profile::Profile& profile,
                                      const std::optional<engine::proxy::ProxyConfig>& proxy) {
    if (!needs_geo(profile)) return std::nullopt;
    std::optional<engine::geo::ProxyTarget> target;
    if (proxy) {
        auto converted = engine::geo::ProxyTarget::from_config(*proxy);
        // A proxy the lookup cannot use must not turn into a direct request
        // that reports the machine's own address as the profile's.
        if (!converted) {
            LOG_WARN(TARGET, "geo lookup skipped: " + converted.error().text(), {"profile", profile.id});
            return std::nullopt;
        }
        target = std::move(*converted);
    }
    auto answer = std::make_shared<std::optional<Result<engine::geo::IpInfo>>>();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->webrtc_resolve());
    auto handle = desktop::spawn(run_lookup(answer, std::move(target), limit));
    return GeoTask{std::move(handle), std::move(answer)};
}

desktop::Task<std::optional<engine::geo::IpInfo>> await_geo(std::optional<GeoTask> task, std::int64_t profile_id) {
    if (!task) co_return std::nullopt;
    co_await task->handle.join();
    if (!task->answer->has_value()) {
        LOG_WARN(TARGET, "geo resolve task failed: the lookup task ended without an answer", {"profile", profile_id});
        co_return std::nullopt;
    }
    auto& result = **task->answer;
    if (!result) {
        LOG_WARN(TARGET, "geo lookup failed: " + result.error().text(), {"profile", profile_id});
        co_return std::nullopt;
    }
    if (!result->success) {
        const auto shown = result->message ? "Some(" + base::debug_quoted(*result->message) + ")" : std::string("None");
        LOG_WARN(TARGET, "geo lookup unsuccessful: " + shown, {"profile", profile_id});
        co_return std::nullopt;
    }
    co_return std::move(*result);
}

void record_proxy_check(const desktop::AppHandle& app, const store::Store& store, const store::proxy::Proxy& proxy,
                        const engine::geo::IpInfo& answer) {
    const auto proxy_id = proxy.id;
    const auto secret = base::credentials_of(proxy.username, proxy.password);
    auto result = proxy_check::without_secrets(proxy_check::ProxyCheckResult::from_geo(answer), secret);
    const auto at = store::unix_now();
    if (auto stored = store.set_proxy_check(proxy_id, result.to_stored_text(), at); !stored)
        LOG_WARN(TARGET, "cache launch proxy check failed: " + stored.error().text(), {"proxy", proxy_id});
    emit_proxy_check(app, ProxyCheckUpdate{proxy_id, std::move(result), at});
}

ResolvedIdentity resolve_identity(const store::profile::Profile& profile,
                                  const std::optional<engine::geo::IpInfo>& answer, const store::Store& store,
                                  const base::Credentials& secret) {
    const auto id = profile.id;
    ResolvedIdentity out;

    if (profile.webrtc_mode == "real") {
        if (answer && answer->ip) {
            out.webrtc_ip = *answer->ip;
            if (profile.webrtc_ip != answer->ip)
                if (auto cached = store.set_webrtc_ip(id, *answer->ip); !cached)
                    LOG_WARN(TARGET, "cache webrtc_ip failed: " + cached.error().text(), {"profile", id});
        } else if (profile.webrtc_ip) {
            if (auto usable = engine::geo::check_ip(*profile.webrtc_ip, secret); !usable) {
                LOG_WARN(TARGET, "cached webrtc_ip not used: " + usable.error().text(), {"profile", id});
            } else {
                LOG_INFO(TARGET, "webrtc ip lookup failed; using cached exit IP", {"profile", id});
                out.webrtc_ip = profile.webrtc_ip;
            }
        }
    }

    if (!blank(profile.locale)) {
        out.languages = join(engine::locale::build_languages(base::trim(*profile.locale)));
    } else if (auto list = answer && answer->country_code ? engine::locale::languages_for_country(*answer->country_code)
                                                           : std::nullopt) {
        out.languages = join(*list);
        if (profile.languages != out.languages)
            if (auto cached = store.set_languages(id, *out.languages); !cached)
                LOG_WARN(TARGET, "cache languages failed: " + cached.error().text(), {"profile", id});
    } else {
        out.languages = profile.languages;
    }

    if (!blank(profile.timezone)) {
        out.timezone = std::string(base::trim(*profile.timezone));
    } else if (answer && answer->timezone) {
        out.timezone = *answer->timezone;
        if (profile.geo_timezone != out.timezone)
            if (auto cached = store.set_geo_timezone(id, *out.timezone); !cached)
                LOG_WARN(TARGET, "cache geo_timezone failed: " + cached.error().text(), {"profile", id});
    } else if (profile.geo_timezone) {
        if (auto usable = engine::geo::check_timezone(*profile.geo_timezone, secret); !usable)
            LOG_WARN(TARGET, "cached geo_timezone not used: " + usable.error().text(), {"profile", id});
        else
            out.timezone = profile.geo_timezone;
    }
    return out;
}

}  // namespace supervisor
