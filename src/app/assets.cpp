/*
 * Hands the embedded interface files, paired with the content security policy, and the window
 * icon's pixels to the desktop layer.
 */
#include "app/assets.hpp"

#include <string>

#include "base/embedded.hpp"

namespace app::interface_build {
extern const desktop::EmbeddedAssets build;
}  // namespace app::interface_build
namespace app::window_icon {
extern const base::EmbeddedFile files[];
}  // namespace app::window_icon

namespace app {

desktop::AssetTable interface_assets() {
    return desktop::AssetTable(interface_build::build, std::string(CONTENT_SECURITY_POLICY));
}

desktop::RawPicture default_window_icon() {
    // The icon must stay the table's first entry.
    return {window_icon::files[0].bytes(), WINDOW_ICON_SIZE, WINDOW_ICON_SIZE};
}

}  // namespace app
