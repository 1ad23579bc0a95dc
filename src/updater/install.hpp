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

#include "base/result.hpp"

namespace updater {

namespace fs = std::filesystem;

inline constexpr std::string_view NOT_UPDATABLE = "This copy was not installed as an updatable application.";
inline constexpr std::string_view NOT_WRITABLE =
    "The installation folder cannot be written; update through the package manager.";
inline constexpr std::string_view VERSION_MISMATCH = "update signature does not match the offered version";
inline constexpr std::string_view ALREADY_INSTALLING = "an update is already being installed";

// A release being downloaded: <root>/versions/.download-<random>.
inline constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// The largest archive downloaded, and the most it may unpack to.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 512ull << 20;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 2048ull << 20;
inline constexpr auto PROBE_LIMIT = std::chrono::seconds(10);

// Holds this process's one installation slot until dropped.
class InstallSlot {
public:
    static std::optional<InstallSlot> take();
    InstallSlot(InstallSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    InstallSlot& operator=(InstallSlot&&) = delete;
    ~InstallSlot();

private:
    InstallSlot() = default;
    bool held_ = true;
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
// Skipped while an installation runs.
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
// of the installation has changed.
Result<void> install_archive(const Installation& installation, const fs::path& archive, std::string_view version);

}  // namespace updater
