#pragma once

// The local analytics queue's rows. The store's operations on the queue and
// on the install-level settings are declared with the Store.

#include <cstdint>
#include <string>

namespace store::analytics {

// One queued event as read back, oldest first.
struct QueuedEvent {
    std::int64_t id = 0;
    std::string session_id;
    std::string name;
    std::string props;  // the stored JSON object text
    std::int64_t ts = 0;

    bool operator==(const QueuedEvent&) const = default;
};

}  // namespace store::analytics
