#pragma once

#include <string>
#include <vector>

#include "engine/backend.hpp"

namespace engine::backend::cloak {

// The CloakBrowser argument list (without the program path).
std::vector<std::string> build_flags(const LaunchSpec& launch_spec);

}  // namespace engine::backend::cloak
