#include "app/assets.hpp"

#include <string>

namespace app::interface_build {
extern const desktop::EmbeddedAssets build;
}  // namespace app::interface_build

namespace app {

desktop::AssetTable interface_assets() {
    return desktop::AssetTable(interface_build::build, std::string(CONTENT_SECURITY_POLICY));
}

}  // namespace app
