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

#include "base/result.hpp"

namespace updater {

namespace fs = std::filesystem;

inline constexpr std::string_view NOT_UPDATABLE = "This copy was not installed as an updatable application.";
inline constexpr std::string_view NOT_WRITABLE =
    "The installation folder cannot be written; update through the package manager.";
inline constexpr std::string_view VERSION_MISMATCH = "update signature does not match the offered version";

// The largest archive downloaded, and the most it may unpack to.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = 512ull << 20;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 2048ull << 20;
inline constexpr auto PROBE_LIMIT = std::chrono::seconds(10);

struct Installation {
    fs::path root;
    std::string executable;  // the executable's file name
};

// The installation that the executable at `executable` (a resolved path) belongs to:
// it lies in <root>/versions/<v>/ and <root>/current is a link. None otherwise.
std::optional<Installation> installation_of(const fs::path& executable);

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
