#pragma once

// Waiting for a started engine to answer on its DevTools port.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "desktop/process.hpp"
#include "desktop/task.hpp"

namespace supervisor {

// The engine's DevTools endpoint, polled in short rounds so that an engine
// that exited (a bad flag, a profile held by another engine) fails the wait
// at once instead of after the whole limit.
desktop::Task<Result<std::string>> wait_for_engine_ws(desktop::Child& engine, std::uint16_t port,
                                                      std::chrono::milliseconds limit);

}  // namespace supervisor
