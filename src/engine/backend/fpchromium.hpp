#pragma once

#include <string>
#include <vector>

#include "engine/backend.hpp"

namespace engine::backend::fpchromium {

// The fingerprint-chromium argument list (without the program path): no
// screen, scale, WebRTC IP or locale flags, but the brand.
std::vector<std::string> build_flags(const LaunchSpec& launch_spec);

}  // namespace engine::backend::fpchromium
