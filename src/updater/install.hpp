#pragma once

// The updatable installation: every version in a folder of its own,
//     <root>/versions/<version>/   the executable, libduradavuzida-window.so, resources/
//     <root>/current -> versions/<version>
// A release archive (tar.gz) holds one such version folder. Installing puts
// the new folder beside the running one and turns `current` with one
// rename(2); the previous version stays for a rollback.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.hpp"
#include "base/result.hpp"
#include "updater/lock.hpp"

namespace updater {

namespace fs = std::filesystem;

inline constexpr std::string_view NOT_UPDATABLE = "This copy was not installed as an updatable application.";
inline constexpr std::string_view NOT_WRITABLE =
    "The installation folder cannot be written; update through the package manager.";
inline constexpr std::string_view VERSION_MISMATCH = "update signature does not match the offered version";
inline constexpr std::string_view ALREADY_INSTALLING = "an update is already being installed";
inline constexpr std::string_view HELD_BY_OTHER_USER = "held by another user";

// A release being downloaded: <root>/versions/.download-<random>.
inline constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// The largest archive downloaded, and the most it may unpack to.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 512ull << 20;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 2048ull << 20;
inline constexpr auto PROBE_LIMIT = std::chrono::seconds(10);

// Holds this process's one installation slot until dropped, and with it, once
// taken, the lock of the installation being worked on.
class InstallSlot {
public:
    static std::optional<InstallSlot> take();
    InstallSlot(InstallSlot&& other) noexcept
        : held_(std::exchange(other.held_, false)), root_lock_(std::move(other.root_lock_)) {}
    InstallSlot& operator=(InstallSlot&&) = delete;
    ~InstallSlot();

    // Takes the lock of the installation at `root` (lock.hpp); every process installing into it or
    // tidying it holds that lock meanwhile: one copy's running download is no other copy's leftover.
    Result<LockOutcome> lock_installation(const fs::path& root);

private:
    InstallSlot() = default;
    bool held_ = true;
    UpdateLock root_lock_;
};

struct Installation {
    fs::path root;
    std::string executable;  // the executable's file name
};

// The installation that the executable at `executable` (a resolved path) belongs to:
// it lies in <root>/versions/<v>/ and <root>/current is a link. None otherwise.
std::optional<Installation> installation_of(const fs::path& executable);

// Whether `version` may name a folder in versions/: a semantic version of
// letters, digits, dots, hyphens and plus signs, nothing a path could read
// as another folder.
bool plain_version(std::string_view version);

// What a quit or a kill during an update left in the installation the
// executable belongs to, put right: downloads, staging folders and stray
// links removed, a version set aside put back when nothing replaced it.
// Skipped while this process or another installs into it.
void remove_leftovers(const fs::path& executable);

// What a restart starts: <root>/current/<executable> for a copy of an
// updatable installation, otherwise the executable itself.
fs::path restart_target(const fs::path& executable);

// The installation the running executable belongs to, when an update can be installed into it.
Result<Installation> updatable_installation(const fs::path& executable);

// The version the executable reports when asked with DURADAVUZIDA_PRINT_VERSION=1.
Result<std::string> probe_version(const fs::path& executable, std::chrono::milliseconds limit = PROBE_LIMIT);

// Unpacks the verified archive beside the running version, checks that it
// starts and reports `version`, and makes it current. On a failure nothing
// of the installation has changed; after a kill at any point `current` names
// a whole version, and `remove_leftovers` puts the rest right. The caller
// holds the installation's lock.
Result<void> install_archive(const Installation& installation, const fs::path& archive, std::string_view version);

// Tests only: called as an install passes each of its steps ("staged", "set-aside", "placed", "linked",
// "current", "tidied"), so that a test can end the process there.
using InstallStepHook = void (*)(std::string_view step);
void set_install_step_hook(InstallStepHook hook);

// Tests only: asked before a version's folder is swapped with the one `current` names ("swap") or set
// aside ("set-aside"); an errno it returns fails that rename as the file system would, 0 lets it run.
using FolderRenameHook = int (*)(std::string_view rename);
void set_folder_rename_hook(FolderRenameHook hook);

}  // namespace updater
