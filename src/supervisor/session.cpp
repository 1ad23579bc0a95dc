/*
 * Keeps one small file per profile whose presence means the last run was not stopped with its
 * cookies saved. mark_running creates it empty, mark_save_abandoned overwrites it with a cause,
 * and clear deletes it. The readers look at the disk on each call, so nothing is held in memory
 * between them.
 */
#include "supervisor/session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "profile_files/profile_paths.hpp"

namespace supervisor::session {

namespace fs = std::filesystem;

namespace {

// Bounds both sides: a longer cause is cut when written, and no more than this is read back.
constexpr std::size_t MAX_CAUSE_BYTES = 1024;

}  // namespace

fs::path marker_path(const fs::path& profile_dir) { return ProfilePaths::in_folder(profile_dir).session_marker_path; }

Result<void> mark_running(const fs::path& profile_dir) {
    const auto path = marker_path(profile_dir);
    TRY(base::create_dirs(path.parent_path()));
    return paths::atomic_write(path, "", 0600);
}

Result<void> mark_save_abandoned(const fs::path& profile_dir, std::string_view cause) {
    const auto path = marker_path(profile_dir);
    std::error_code ec;
    // Without the mark of a run there is nothing to explain.
    if (!fs::exists(path, ec)) return {};
    return paths::atomic_write(path, cause.substr(0, MAX_CAUSE_BYTES), 0600);
}

void clear(const fs::path& profile_dir) { base::remove_quietly(marker_path(profile_dir)); }

bool ended_without_stop(const fs::path& profile_dir) {
    std::error_code ec;
    return fs::exists(marker_path(profile_dir), ec);
}

std::optional<std::string> unsaved_cause(const fs::path& profile_dir) {
    if (!ended_without_stop(profile_dir)) return std::nullopt;
    // A symbolic link in the mark's place is not followed, and a FIFO there cannot block the open.
    auto fd = base::open_fd(marker_path(profile_dir), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return "";
    std::string cause(MAX_CAUSE_BYTES, '\0');
    const auto count = ::read(fd->get(), cause.data(), cause.size());
    // A failed read counts as an empty cause, since the mark itself does exist.
    cause.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    // The cut at 1024 bytes may fall inside a UTF-8 character.
    return base::to_utf8_lossy(cause);
}

}  // namespace supervisor::session
