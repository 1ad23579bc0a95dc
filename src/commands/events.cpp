#include "commands/events.hpp"

#include "engine/bootstrap/progress.hpp"
#include "supervisor/status.hpp"

namespace commands {

using catalogue::EventType;
using catalogue::TypeCollection;

std::vector<EventType> event_types() {
    return {
        {"engine-progress", [](TypeCollection& t) { return engine::bootstrap::EngineProgress::type_reference(t); }},
        {"profile-status", [](TypeCollection& t) { return supervisor::ProfileStatus::type_reference(t); }},
        {"proxy-check-update", [](TypeCollection& t) { return supervisor::ProxyCheckUpdate::type_reference(t); }},
    };
}

}  // namespace commands
