#include "updater/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/random.hpp"
#include "base/scope.hpp"
#include "base/text.hpp"
#include "desktop/process.hpp"
#include "engine/bootstrap/extract.hpp"
#include "logging/log.hpp"
#include "updater/feed.hpp"
#include "updater/log_targets.hpp"

namespace updater {
namespace {

constexpr auto TARGET = log_targets::UPDATER;
// What an installation leaves beside the versions while it runs.
constexpr std::string_view STAGING_PREFIX = ".staging-";
constexpr std::string_view PREVIOUS_PREFIX = ".previous-";
constexpr std::string_view LINK_PREFIX = ".current-";

std::atomic<bool> installing{false};
InstallStepHook step_hook = nullptr;
FolderRenameHook rename_hook = nullptr;

void reached(std::string_view step) {
    if (step_hook) step_hook(step);
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The names in `folder` that start with one of `prefixes`.
std::vector<std::string> names_starting(const fs::path& folder, std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (std::ranges::any_of(prefixes, [&](std::string_view p) { return name.starts_with(p); })) names.push_back(name);
    }
    return names;
}

using base::remove_quietly;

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

// Whether both paths lead to the same file (`current` and a version's folder).
bool same_file(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether a test has the file system refuse this rename of a version's folder (errno set as it would be).
bool refused_by_hook(std::string_view rename) {
    if (!rename_hook) return false;
    const int error = rename_hook(rename);
    if (error == 0) return false;
    errno = error;
    return true;
}

// Swaps the two names in one step (renameat2 with RENAME_EXCHANGE); errno tells a failure.
bool swap_entries(const fs::path& a, const fs::path& b) {
    if (refused_by_hook("swap")) return false;
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Sets the folder aside under another name in the same folder; errno tells a failure.
bool set_folder_aside(const fs::path& folder, const fs::path& aside) {
    if (refused_by_hook("set-aside")) return false;
    return ::rename(folder.c_str(), aside.c_str()) == 0;
}

// EXDEV: an overlay moves no folder of its lower layer (without its redirect feature).
bool cannot_swap_here(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV; }

Result<void> sync_folder(const fs::path& folder) {
    auto fd = TRY(base::open_fd(folder, O_RDONLY | O_DIRECTORY));
    if (::fsync(fd.get()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace

std::optional<InstallSlot> InstallSlot::take() {
    if (installing.exchange(true)) return std::nullopt;
    return InstallSlot();
}

InstallSlot::~InstallSlot() {
    // The lock goes before the slot: the next holder of the slot can take it again.
    root_lock_ = UpdateLock();
    if (held_) installing = false;
}

Result<LockOutcome> InstallSlot::lock_installation(const fs::path& root) {
    auto lock = TRY(take_update_lock(root));
    const auto outcome = lock.outcome;
    if (outcome == LockOutcome::taken) root_lock_ = std::move(lock);
    return outcome;
}

bool plain_version(std::string_view version) {
    if (version.empty() || version.size() > 128 || !Version::parse(version)) return false;
    if (!std::ranges::all_of(version, [](char c) { return ascii_alnum(c) || c == '.' || c == '-' || c == '+'; }))
        return false;
    // The core and the pre-release are checked by the parse; the build part is dot-separated
    // identifiers too, none empty, so no ".." and no trailing dot.
    auto plus = version.find('+');
    if (plus == std::string_view::npos) return true;
    auto build = version.substr(plus + 1);
    return !build.empty() && build.find('+') == std::string_view::npos && !build.starts_with('.') &&
           !build.ends_with('.') && build.find("..") == std::string_view::npos;
}

void remove_leftovers(const fs::path& executable) {
    auto installation = installation_of(executable);
    if (!installation) return;
    auto slot = InstallSlot::take();
    if (!slot) return;
    // Another copy's install keeps its download and staging folder until it ends; its own next start tidies.
    if (auto locked = slot->lock_installation(installation->root); !locked || *locked != LockOutcome::taken) {
        LOG_INFO(TARGET, "leftovers of updates not tidied: another copy is updating, or the lock cannot be had",
                 {"error", !locked                                         ? locked.error().text()
                           : *locked == LockOutcome::held_by_other_user ? std::string(HELD_BY_OTHER_USER)
                                                                          : std::string("held by another copy")});
        return;
    }
    remove_stray_lock_files(installation->root);
    const auto versions = installation->root / "versions";
    for (const auto& name : names_starting(versions, {DOWNLOAD_PREFIX, STAGING_PREFIX, PREVIOUS_PREFIX})) {
        const auto path = versions / name;
        if (name.starts_with(PREVIOUS_PREFIX)) {
            // Set aside for an install that never finished: it is still the only copy of its version.
            const auto version = name.substr(PREVIOUS_PREFIX.size());
            const auto target = versions / version;
            struct stat st {};
            // A link is no version of ours, wherever it leads.
            const bool folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            if (folder && plain_version(version) && ::lstat(target.c_str(), &st) != 0 && errno == ENOENT &&
                ::rename(path.c_str(), target.c_str()) == 0) {
                LOG_INFO(TARGET, "an interrupted update's version put back", {"version", version});
                continue;
            }
        }
        LOG_INFO(TARGET, "removing an interrupted update's leftover", {"path", path.string()});
        remove_quietly(path);
    }
    for (const auto& name : names_starting(installation->root, {LINK_PREFIX})) {
        const auto path = installation->root / name;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path, ec))) ::unlink(path.c_str());
    }
}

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
    if (!plain_version(version)) {
        LOG_WARN(TARGET, "the offered version cannot name a folder", {"offered", std::string(version)});
        return fail("the offered version is not a plain semantic version");
    }
    const auto versions = installation.root / "versions";
    const auto staging = versions / (std::string(STAGING_PREFIX) + base::random_hex(8));
    if (::mkdir(staging.c_str(), 0700) != 0)
        return fail(base::context_error("cannot create the staging folder", AppError::io_errno(errno)));
    base::ScopeExit remove_staging([&staging] { remove_quietly(staging); });

    TRY(engine::bootstrap::unpack_strict(archive, staging, MAX_UNPACKED_BYTES));
    auto unpacked = TRY(version_folder(staging, installation.executable));
    // Without its wrapping folder, a link the whole archive kept inside may lead into a sibling version.
    TRY(engine::bootstrap::refuse_escaping_links(unpacked));
    auto reported = TRY(probe_version(unpacked / installation.executable));
    if (reported != version) {
        LOG_WARN(TARGET, "the new executable reports another version", {"offered", std::string(version)},
                 {"reported", reported});
        return fail("the new executable reports version " + reported + ", not the offered " + std::string(version));
    }
    // The folder keeps the archive's permission bits, not the staging folder's private ones.
    std::error_code ec;
    fs::permissions(unpacked, fs::perms(0755), ec);
    reached("staged");

    const auto target = versions / std::string(version);
    struct stat st {};
    const bool had_target = ::lstat(target.c_str(), &st) == 0;
    // The folder `current` names is swapped for the new one in one step: at no moment does `current`
    // name nothing, so a kill anywhere leaves a version that starts. The old one ends up in the staging
    // folder, which goes with it.
    const bool exchange = had_target && same_file(installation.root / "current", target);
    // Another folder of this name (an earlier attempt's) is set aside until the new one is current,
    // named after its version, so that a start after a kill here can put it back.
    const auto aside = versions / (std::string(PREVIOUS_PREFIX) + std::string(version));
    bool set_aside = false;
    bool placed = false;
    base::ScopeExit undo([&] {
        if (exchange && placed) (void)swap_entries(unpacked, target);
        if (!exchange && placed) remove_quietly(target);
        if (set_aside) ::rename(aside.c_str(), target.c_str());
    });
    if (exchange) {
        if (!swap_entries(unpacked, target)) {
            const int error = errno;
            if (cannot_swap_here(error))
                return fail("the installation's file system cannot replace the current version " + std::string(version) +
                            " in one step");
            return fail(base::context_error("cannot move the new version into place", AppError::io_errno(error)));
        }
    } else {
        if (had_target) {
            // One set aside before, with its version in place since, is nothing's only copy.
            remove_quietly(aside);
            if (!set_folder_aside(target, aside)) {
                const int error = errno;
                if (error == EXDEV)
                    return fail("the installation's file system cannot set the earlier copy of version " +
                                std::string(version) + " aside");
                return fail(base::context_error("cannot set the earlier copy of this version aside",
                                                AppError::io_errno(error)));
            }
            set_aside = true;
            reached("set-aside");
        }
        if (::rename(unpacked.c_str(), target.c_str()) != 0)
            return fail(base::context_error("cannot move the new version into place", AppError::io_errno(errno)));
    }
    placed = true;
    reached("placed");

    const auto link = installation.root / (std::string(LINK_PREFIX) + base::random_hex(8));
    if (::symlink(("versions/" + std::string(version)).c_str(), link.c_str()) != 0)
        return fail(base::context_error("cannot link the new version", AppError::io_errno(errno)));
    reached("linked");
    if (::rename(link.c_str(), (installation.root / "current").c_str()) != 0) {
        auto error = AppError::io_errno(errno);
        ::unlink(link.c_str());
        return fail(base::context_error("cannot make the new version current", error));
    }
    undo.release();
    reached("current");
    if (set_aside) remove_quietly(aside);
    remove_quietly(staging);
    remove_staging.release();
    reached("tidied");
    (void)sync_folder(installation.root);
    LOG_INFO(TARGET, "update installed", {"version", std::string(version)});
    return {};
}

void set_install_step_hook(InstallStepHook hook) { step_hook = hook; }

void set_folder_rename_hook(FolderRenameHook hook) { rename_hook = hook; }

}  // namespace updater
