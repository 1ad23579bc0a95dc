#pragma once

// The typed events of the application, registered at start-up.

#include <vector>

#include "catalogue/events.hpp"

namespace commands {

std::vector<catalogue::EventType> event_types();

}  // namespace commands
