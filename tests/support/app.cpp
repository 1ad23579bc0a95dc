#include "support/app.hpp"

namespace testsupport {

desktop::AppHandle app_with_resources(std::optional<std::filesystem::path> resource_dir,
                                      std::optional<std::filesystem::path> dev_resources_dir) {
    desktop::AppHandle::Options options;
    options.resource_dir = std::move(resource_dir);
    options.dev_resources_dir = std::move(dev_resources_dir);
    return desktop::AppHandle(std::move(options));
}

}  // namespace testsupport
