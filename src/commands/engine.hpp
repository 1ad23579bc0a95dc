#pragma once

// The bodies of the engine commands: the installation state, and the install on demand.

#include "analytics/handle.hpp"
#include "desktop/app_handle.hpp"
#include "engine/binary.hpp"
#include "base/result.hpp"

namespace commands {

// Whether the selected engine is installed, and where. Never fails.
engine::binary::BinaryStatus binary_status();

// Installs the selected engine when it is missing and answers its state
// afresh. A failed install is queued as the analytics event "engine_ensure".
desktop::Task<Result<engine::binary::BinaryStatus>> engine_ensure(desktop::AppHandle app,
                                                                  analytics::AnalyticsHandle analytics);

}  // namespace commands
