#pragma once

// The "app_start" event of each run: how long the previous session lasted
// and roughly where the machine's own public IP is.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "analytics/handle.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"
#include "engine/geo.hpp"

namespace analytics {

// "prev_session_secs" when known; "ip", "country", "region", "city", "org" as far as the geo answer has them.
nlohmann::json app_start_props(std::optional<std::int64_t> prev_session_secs,
                               const std::optional<engine::geo::SelfGeo>& geo);

// Looks up the own IP's location, then queues "app_start".
desktop::Task<void> app_start(AnalyticsHandle handle, std::optional<std::int64_t> prev_session_secs);

// Marks the start of this session with the managed handle at once, on the
// calling thread, then starts the app-start task. The returned handle may be dropped.
desktop::TaskHandle spawn_app_start(const desktop::AppHandle& app);

}  // namespace analytics
