#pragma once

#include "store/store.hpp"

namespace mcp {

// The one-time registration at start: registers the server with each Claude
// client found on the machine, unless the agent switch is stored off or the
// current registration is recorded already. Blocks while the tools run (and
// while a registration on demand runs); failures are logged, never returned.
void auto_setup(const store::Store& store);

}  // namespace mcp
