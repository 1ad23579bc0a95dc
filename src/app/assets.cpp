#include "app/assets.hpp"

#include <cstddef>
#include <span>

#include "base/embedded.hpp"

namespace app::fixture {
extern const base::EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace app::fixture

namespace app {

// A small stand-in page and its modules, until the interface's build is embedded.
desktop::AssetTable interface_assets() {
    return desktop::AssetTable::from_embedded(std::span(fixture::files, fixture::file_count));
}

}  // namespace app
