#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/random.hpp"
#include "base/scope.hpp"
#include "base/text.hpp"
#include "desktop/process.hpp"
#include "engine/bootstrap/extract.hpp"
#include "logging/log.hpp"

namespace updater {
namespace {

constexpr std::string_view TARGET = "radivedodere_roz::updater";

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// The version folder in an unpacked archive: its top level, or the one folder it holds.
Result<fs::path> version_folder(const fs::path& staging, const std::string& executable) {
    if (fs::exists(staging / executable)) return staging;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return fail(AppError::io(ec));
    if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries.front())) &&
        fs::exists(entries.front() / executable))
        return entries.front();
    return fail("the update archive holds no " + executable);
}

Result<void> sync_folder(const fs::path& folder) {
    auto fd = TRY(base::open_fd(folder, O_RDONLY | O_DIRECTORY));
    if (::fsync(fd.get()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace

std::optional<Installation> installation_of(const fs::path& executable) {
    auto version_dir = executable.parent_path();
    auto versions = version_dir.parent_path();
    if (executable.filename().empty() || version_dir.filename().empty() || versions.filename() != "versions")
        return std::nullopt;
    auto root = versions.parent_path();
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(root / "current", ec))) return std::nullopt;
    return Installation{root, executable.filename().string()};
}

fs::path restart_target(const fs::path& executable) {
    auto installation = installation_of(executable);
    if (!installation) return executable;
    auto current = installation->root / "current" / installation->executable;
    return ::access(current.c_str(), X_OK) == 0 ? current : executable;
}

Result<Installation> updatable_installation(const fs::path& executable) {
    auto installation = installation_of(executable);
    if (!installation) return fail(std::string(NOT_UPDATABLE));
    if (::access(installation->root.c_str(), W_OK) != 0 || ::access((installation->root / "versions").c_str(), W_OK) != 0)
        return fail(std::string(NOT_WRITABLE));
    return *installation;
}

Result<std::string> probe_version(const fs::path& executable, std::chrono::milliseconds limit) {
    struct stat st {};
    if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return fail("the update's " + executable.filename().string() + " is not an executable file");
    // The probe's variable goes to the new copy alone, never into this process's environment.
    auto ran = TRY(base::with_context(
        desktop::run_captured("/usr/bin/env", {"DURADAVUZIDA_PRINT_VERSION=1", executable.string()}, limit),
        "the new version does not start"));
    if (!ran.status.success())
        return fail("the new version does not start: it ended with " +
                    (ran.status.code ? "status " + std::to_string(*ran.status.code)
                                     : "signal " + std::to_string(ran.status.signal.value_or(0))));
    return std::string(base::trim(ran.stdout_text));
}

Result<void> install_archive(const Installation& installation, const fs::path& archive, std::string_view version) {
    const auto versions = installation.root / "versions";
    const auto staging = versions / (".staging-" + base::random_hex(8));
    if (::mkdir(staging.c_str(), 0700) != 0)
        return fail(base::context_error("cannot create the staging folder", AppError::io_errno(errno)));
    base::ScopeExit remove_staging([&staging] { remove_quietly(staging); });

    TRY(engine::bootstrap::unpack_strict(archive, staging, MAX_UNPACKED_BYTES));
    auto unpacked = TRY(version_folder(staging, installation.executable));
    auto reported = TRY(probe_version(unpacked / installation.executable));
    if (reported != version) {
        LOG_WARN(TARGET, "the new executable reports another version", {"offered", std::string(version)},
                 {"reported", reported});
        return fail(std::string(VERSION_MISMATCH));
    }
    // The folder keeps the archive's permission bits, not the staging folder's private ones.
    std::error_code ec;
    fs::permissions(unpacked, fs::perms(0755), ec);

    const auto target = versions / std::string(version);
    // A folder of this name (an earlier attempt's, or the one `current` names) is set aside until the new
    // one is current, so a failure below never leaves `current` pointing at nothing.
    const auto aside = versions / (".previous-" + base::random_hex(8));
    const bool had_target = ::rename(target.c_str(), aside.c_str()) == 0;
    bool placed = false;
    base::ScopeExit undo([&] {
        if (placed) remove_quietly(target);
        if (had_target) ::rename(aside.c_str(), target.c_str());
    });
    if (::rename(unpacked.c_str(), target.c_str()) != 0)
        return fail(base::context_error("cannot move the new version into place", AppError::io_errno(errno)));
    placed = true;

    const auto link = installation.root / (".current-" + base::random_hex(8));
    if (::symlink(("versions/" + std::string(version)).c_str(), link.c_str()) != 0)
        return fail(base::context_error("cannot link the new version", AppError::io_errno(errno)));
    if (::rename(link.c_str(), (installation.root / "current").c_str()) != 0) {
        auto error = AppError::io_errno(errno);
        ::unlink(link.c_str());
        return fail(base::context_error("cannot make the new version current", error));
    }
    undo.release();
    if (had_target) remove_quietly(aside);
    (void)sync_folder(installation.root);
    LOG_INFO(TARGET, "update installed", {"version", std::string(version)});
    return {};
}

}  // namespace updater
