/*
 * Gathers what is known about the last session and the machine's location and queues it as one
 * event. The session part is read at once by the caller of spawn_app_start, while the slow geo
 * lookup and the store write happen in the task.
 */
#include "analytics/app_start.hpp"

#include <utility>

#include "desktop/runtime.hpp"

namespace analytics {

nlohmann::json app_start_props(std::optional<std::int64_t> prev_session_secs,
                               const std::optional<engine::geo::SelfGeo>& geo) {
    // An explicit object, so with nothing known the event carries {} and not null.
    auto props = nlohmann::json::object();
    if (prev_session_secs) props["prev_session_secs"] = *prev_session_secs;
    if (geo) {
        if (geo->ip) props["ip"] = *geo->ip;
        if (geo->country) props["country"] = *geo->country;
        if (geo->region) props["region"] = *geo->region;
        if (geo->city) props["city"] = *geo->city;
        if (geo->org) props["org"] = *geo->org;
    }
    return props;
}

desktop::Task<void> app_start(AnalyticsHandle handle, std::optional<std::int64_t> prev_session_secs) {
    auto lookup = engine::geo::resolve_self_geo();
    auto geo = co_await std::move(lookup);
    auto record = desktop::spawn_blocking(
        [handle, props = app_start_props(prev_session_secs, geo)] { handle.log("app_start", props); });
    co_await std::move(record);
}

desktop::TaskHandle spawn_app_start(const desktop::AppHandle& app) {
    AnalyticsHandle handle = app.state<AnalyticsHandle>();
    // Must come before the first touch_active of this run, which would overwrite the last active
    // moment of the previous session.
    auto previous = handle.prepare_app_start();
    return desktop::spawn(app_start(std::move(handle), previous));
}

}  // namespace analytics
