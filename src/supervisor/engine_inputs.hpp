#pragma once

// The engine's launch inputs from the store's records.

#include "engine/flags.hpp"
#include "engine/proxy.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"

namespace supervisor::engine_inputs {

// The stored row's fields, copied unchanged.
engine::proxy::ProxyConfig proxy_config(const store::proxy::Proxy& proxy);

engine::flags::LaunchProfile launch_profile(const store::profile::Profile& profile);

}  // namespace supervisor::engine_inputs
