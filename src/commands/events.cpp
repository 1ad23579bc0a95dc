#include "commands/events.hpp"

#include "engine/bootstrap/progress.hpp"
#include "supervisor/status.hpp"

namespace commands {

using catalogue::EventType;
using catalogue::TypeCollection;

std::vector<EventType> event_types() {
    return {
        {"engine-progress",
         [](TypeCollection& types) { return engine::bootstrap::EngineProgress::type_reference(types); }},
        {"profile-status", [](TypeCollection& types) { return supervisor::ProfileStatus::type_reference(types); }},
        {"proxy-check-update",
         [](TypeCollection& types) { return supervisor::ProxyCheckUpdate::type_reference(types); }},
    };
}

}  // namespace commands
