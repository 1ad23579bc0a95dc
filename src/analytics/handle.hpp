#pragma once

// The analytics state of one run: the store and this run's session id.
// Recording an event never fails the code that records it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/task.hpp"
#include "store/store.hpp"

namespace analytics {

struct UploadTarget;

// Rows kept in the local queue; older ones are dropped.
inline constexpr std::int64_t QUEUE_LIMIT = 5000;

class AnalyticsHandle {
public:
    // A handle with a fresh session id (UUIDv7).
    explicit AnalyticsHandle(store::Store store);

    const store::Store& store() const { return store_; }
    const std::string& session_id() const { return session_id_; }

    // Queues the event; a failure is only logged.
    void log(std::string_view name, const nlohmann::json& props) const;

    // The length in seconds of the previous session, when known; marks the start of this one.
    std::optional<std::int64_t> prepare_app_start() const;
    // Records now as the last moment the application was active.
    void touch_active() const;

    // One upload cycle: the oldest queued events go to the backend; what it
    // accepted or refused for good leaves the queue. Never fails.
    desktop::Task<void> flush(UploadTarget target) const;

private:
    // Rows the backend took whose delete failed. They are never sent again; a
    // later flush deletes them. Shared by the copies of one handle.
    struct Delivered {
        std::mutex mutex;
        std::vector<std::int64_t> ids;
    };

    store::Store store_;
    std::string session_id_;
    std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
};

// A stored timestamp: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> parse_stamp(std::string_view text);

}  // namespace analytics
