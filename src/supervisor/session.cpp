#include "supervisor/session.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"

namespace supervisor::session {

namespace fs = std::filesystem;

fs::path marker_path(const fs::path& profile_dir) { return ProfilePaths::in_folder(profile_dir).session_marker_path; }

Result<void> mark_running(const fs::path& profile_dir) {
    const auto path = marker_path(profile_dir);
    TRY(base::create_dirs(path.parent_path()));
    return paths::atomic_write(path, "", 0600);
}

void clear(const fs::path& profile_dir) { base::remove_quietly(marker_path(profile_dir)); }

bool ended_without_stop(const fs::path& profile_dir) {
    std::error_code ec;
    return fs::exists(marker_path(profile_dir), ec);
}

}  // namespace supervisor::session
