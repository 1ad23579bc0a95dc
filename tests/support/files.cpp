/*
 * Writes folder trees for tests and reads them back in a form that compares easily. The listings
 * use the error_code forms of the filesystem calls, so a folder that can't be read gives a short
 * or empty list.
 */
#include "support/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "support/temp_dir.hpp"

namespace testsupport {

namespace fs = std::filesystem;

void write_tree(const fs::path& root, const std::vector<TreeFile>& files) {
    for (const auto& [path, bytes] : files) write_file(root / path, bytes);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting lets a test compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> tree_listing(const fs::path& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto shown = it->path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them and would show a link to a
        // folder as "name/".
        if (it->is_symlink(ec)) shown += " -> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec)) shown += "/";
        paths.push_back(std::move(shown));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::optional<unsigned> mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Drops the file type bits: 0100644 becomes 0644.
    return st.st_mode & 07777;
}

}  // namespace testsupport
