#pragma once

// The upload of the local queue to the maker's backend: one batch per cycle,
// oldest events first.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/handle.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"
#include "store/analytics.hpp"

namespace analytics {

inline constexpr std::int64_t BATCH_LIMIT = 100;
inline constexpr std::chrono::seconds UPLOAD_INTERVAL{45};
inline constexpr std::string_view APP_SLUG = "duradavuzida";
inline constexpr std::string_view CHANNEL = "beta";

// The operating system and processor of this build, "linux-x86_64" here.
std::string_view platform();

// Where a flush sends its batch and which version it reports.
struct UploadTarget {
    std::string base_url;  // the backend, without trailing "/"
    std::string version;   // the application's package version

    // The application's: config::backend_base_url() and its package version.
    static UploadTarget of(const desktop::AppHandle& app);

    std::string endpoint() const { return base_url + "/api/v1/analytics"; }
};

// The batch as compact JSON: {device_id, app_slug, version, channel, platform, events}
// in that order; each event {name, ts, session_id, props}, props {} when the stored text is no JSON.
std::string batch_body(std::string_view device_id, std::string_view version,
                       const std::vector<store::analytics::QueuedEvent>& rows);

// Forever: wait `interval`, flush, record the activity. Ends only when aborted.
desktop::Task<void> upload_loop(AnalyticsHandle handle, UploadTarget target,
                                std::chrono::steady_clock::duration interval);

// Starts the upload loop with the managed handle, every UPLOAD_INTERVAL. The
// returned handle may be dropped: the loop runs on.
desktop::TaskHandle spawn_monitor(const desktop::AppHandle& app);

}  // namespace analytics
