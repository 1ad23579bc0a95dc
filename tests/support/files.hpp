#pragma once

// Folder trees for fixtures: writing one, listing one; a file's mode.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The permission bits of `path` itself (07777, a link not followed); none when it is missing.
std::optional<unsigned> mode_of(const std::filesystem::path& path);

}  // namespace testsupport
