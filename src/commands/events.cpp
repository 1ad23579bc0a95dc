#include "commands/events.hpp"

#include "engine/bootstrap.hpp"

namespace commands {

using catalogue::EventType;
using catalogue::TypeCollection;

std::vector<EventType> event_types() {
    return {
        {"engine-progress", [](TypeCollection& t) { return engine::bootstrap::EngineProgress::type_reference(t); }},
    };
}

}  // namespace commands
