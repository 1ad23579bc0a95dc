/*
 * Events go into a queue in the store, and two timestamps there measure sessions. At start,
 * prepare_app_start takes the last active moment minus the last start as the previous length, then
 * sets both to now; touch_active moves the active one forward during the run.
 */
#include "analytics/handle.hpp"

#include "analytics/log_targets.hpp"
#include "logging/log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace analytics {
namespace {

constexpr auto TARGET = log_targets::ANALYTICS;
constexpr std::string_view LAST_SESSION_START = "analytics_last_session_start";
constexpr std::string_view LAST_ACTIVE = "analytics_last_active";

std::string compact(const nlohmann::json& props) {
    try {
        return props.dump();
    } catch (const nlohmann::json::exception&) {
        // dump throws on text that is not UTF-8; the event is then queued without its properties.
        return "{}";
    }
}

std::optional<std::int64_t> read_stamp(const store::Store& store, std::string_view key) {
    auto value = store.get_config(key);
    if (!value || !*value) return std::nullopt;
    return parse_stamp(**value);
}

}  // namespace

std::optional<std::int64_t> parse_stamp(std::string_view text) {
    return base::parse_number<std::int64_t>(text, {.plus = true});
}

AnalyticsHandle::AnalyticsHandle(store::Store store) : store_(std::move(store)), session_id_(base::uuid_v7()) {}

void AnalyticsHandle::log(std::string_view name, const nlohmann::json& props) const {
    auto queued = store_.insert_analytics_event(session_id_, name, compact(props));
    // Pruned only after a successful insert; an error from either step reaches the same warning.
    if (queued) queued = store_.prune_analytics_events(QUEUE_LIMIT);
    if (!queued) LOG_WARN(TARGET, "analytics enqueue failed: " + queued.error().text(), {"event", name});
}

std::optional<std::int64_t> AnalyticsHandle::prepare_app_start() const {
    std::optional<std::int64_t> previous;
    if (auto start = read_stamp(store_, LAST_SESSION_START)) {
        if (auto active = read_stamp(store_, LAST_ACTIVE)) {
            std::int64_t length = 0;
            // Start 1000 and active 1600 give 600. An active moment before the start, or a
            // difference that overflows, gives none.
            if (!__builtin_sub_overflow(*active, *start, &length) && length >= 0) previous = length;
        }
    }
    // Both stamps get the same value, so a run that ends before its first touch_active counts as 0
    // seconds.
    auto now = std::to_string(store::unix_now());
    (void)store_.set_config(LAST_SESSION_START, now);
    (void)store_.set_config(LAST_ACTIVE, now);
    return previous;
}

void AnalyticsHandle::touch_active() const { (void)store_.set_config(LAST_ACTIVE, std::to_string(store::unix_now())); }

}  // namespace analytics
