#include "supervisor/engine_inputs.hpp"

namespace supervisor::engine_inputs {

engine::proxy::ProxyConfig proxy_config(const store::proxy::Proxy& proxy) {
    return {proxy.scheme, proxy.host, proxy.username, proxy.password, proxy.port};
}

engine::flags::LaunchProfile launch_profile(const store::profile::Profile& profile) {
    return {profile.fingerprint_seed, profile.window_w, profile.window_h};
}

}  // namespace supervisor::engine_inputs
