#pragma once

// Unpacking an engine release into a version folder of the engine cache.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace engine::bootstrap {

namespace fs = std::filesystem;

// Where the system tools of the disk-image path live; tests point them at fakes.
struct SystemTools {
    fs::path hdiutil = "/usr/bin/hdiutil";
    fs::path ditto = "/usr/bin/ditto";
};

// Unpacks the archive into `version_dir`, replacing an older copy of that
// version. The kind of archive follows from `archive_name` (".dmg", ".zip",
// ".tar.xz" refused, anything else tar.gz). Blocking file-system work.
Result<void> extract_and_install(const fs::path& archive, const fs::path& version_dir, std::string_view archive_name,
                                 const SystemTools& tools = {});

// Unpacks a tar.gz archive into the existing folder `dest` under the same
// rules, but refuses the whole archive when one entry breaks them, or when
// it unpacks to more than `max_bytes`: for archives that must arrive whole.
// Installed files take 0644, or 0755 where the archive gave a run bit; folders 0755.
Result<void> unpack_strict(const fs::path& archive, const fs::path& dest, std::uint64_t max_bytes);

// Refuses a tree with a link that leads out of `root`: for the part of an
// unpacked archive that is installed on its own.
Result<void> refuse_escaping_links(const fs::path& root);

// Copies the contents of `src` into `dst` with ditto (permissions, attributes and links kept).
Result<void> copy_tree(const fs::path& src, const fs::path& dst, const SystemTools& tools = {});

// A disk image attached on a mount folder; detached and removed when released.
class MountGuard {
public:
    MountGuard(fs::path mount, fs::path hdiutil) : mount_(std::move(mount)), hdiutil_(std::move(hdiutil)) {}
    ~MountGuard();
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

    const fs::path& mount() const { return mount_; }

private:
    fs::path mount_;
    fs::path hdiutil_;
};

}  // namespace engine::bootstrap
