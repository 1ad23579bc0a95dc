#pragma once

// Writes tar.gz and zip fixtures entry by entry, including entries that no
// well-behaved archiver would produce (paths with "..", absolute paths, links
// that leave the archive).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ArchiveEntry {
    enum class Type { File, Dir, Symlink, Hardlink };

    std::string path;
    Type type = Type::File;
    std::string content;  // a file's bytes, or a link's target
    mode_t mode = 0644;

    static ArchiveEntry file(std::string path, std::string content, mode_t mode = 0644) {
        return {std::move(path), Type::File, std::move(content), mode};
    }
    static ArchiveEntry dir(std::string path) { return {std::move(path), Type::Dir, {}, 0755}; }
    static ArchiveEntry symlink(std::string path, std::string target) {
        return {std::move(path), Type::Symlink, std::move(target), 0777};
    }
    static ArchiveEntry hardlink(std::string path, std::string target) {
        return {std::move(path), Type::Hardlink, std::move(target), 0644};
    }
};

void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
void write_zip(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);

// The engine bundle's executable path inside a version folder.
inline constexpr const char* ENGINE_EXECUTABLE = "Chromium.app/Contents/MacOS/Chromium";

}  // namespace testsupport
