#pragma once

// Folder trees for fixtures: writing one, listing one, and an application
// that finds its resources only where a test put them.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app_handle.hpp"

namespace testsupport {

// (path below the root, bytes) for write_tree.
using TreeFile = std::pair<std::string, std::string>;

// Writes every file below `root`, creating the folders on the way.
void write_tree(const std::filesystem::path& root, const std::vector<TreeFile>& files);

// The names directly inside `dir`, sorted; none when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Every path below `root` relative to it, sorted; folders end in "/", links
// are shown as "path -> target" and not followed. None when it cannot be listed.
std::vector<std::string> tree_listing(const std::filesystem::path& root);

// An application whose resources are looked up only in `resource_dir` and
// `dev_resources_dir` (none: not looked up), never in the build's own folders.
desktop::AppHandle app_with_resources(std::optional<std::filesystem::path> resource_dir,
                                      std::optional<std::filesystem::path> dev_resources_dir = std::nullopt);

}  // namespace testsupport
