#pragma once

// The interface's files as the executable carries them.

#include "desktop/assets.hpp"

namespace app {

desktop::AssetTable interface_assets();

}  // namespace app
