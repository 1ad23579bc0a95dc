#pragma once

#include <filesystem>
#include <optional>

#include "desktop/app_handle.hpp"

namespace testsupport {

// An application whose resources are looked up only in `resource_dir` and
// `dev_resources_dir` (none: not looked up), never in the build's own folders.
desktop::AppHandle app_with_resources(std::optional<std::filesystem::path> resource_dir,
                                      std::optional<std::filesystem::path> dev_resources_dir = std::nullopt);

}  // namespace testsupport
