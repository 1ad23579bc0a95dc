#include "updater/lock.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/random.hpp"
#include "logging/log.hpp"
#include "updater/log_targets.hpp"

namespace updater {
namespace {

constexpr auto TARGET = log_targets::UPDATER;
// Each attempt after the first starts again because another copy replaced the file meanwhile, or
// was replacing it; more than a few in a row and this copy steps back as from a held lock.
constexpr int ATTEMPTS = 8;
// The random part of a fresh lock file's name, in bytes.
constexpr std::size_t FRESH_LOCK_BYTES = 8;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the locked descriptor is still the file the path names: a copy that replaced it meanwhile
// locks another.
bool still_named(int fd, const fs::path& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

bool swap(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Whether a process of the owner's other than this one has the file open: one that a locker handed
// its descriptor to before it exited, as a shell's `flock` leaves its command holding the lock.
bool open_in_another_of_the_owners(const struct stat& file) {
    std::error_code ec;
    for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
        const auto name = proc->path().filename().string();
        pid_t pid = 0;
        const auto [rest, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || rest != name.data() + name.size() || pid == ::getpid()) continue;
        struct stat process {};
        if (::stat(proc->path().c_str(), &process) != 0 || process.st_uid != ::geteuid()) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(proc->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
            struct stat open {};
            if (::stat(fd->path().c_str(), &open) == 0 && same_file(open, file)) return true;
        }
    }
    return false;
}

// Who besides this process holds a flock on a file, as /proc/locks names them: the holder's user is
// the owner of /proc/<pid>. /proc/locks names the process that took the lock, which may be gone
// while a child it handed the descriptor to holds on, or hidden from this user (hidepid).
struct Holders {
    bool listed = false;
    bool owners_copy = false;
    bool unknown = false;  // a pid /proc/locks cannot give
    std::optional<pid_t> other_pid;
    std::optional<uid_t> other_uid;  // none when that process is gone or hidden

    // None that may be a copy of the owner's, which would be installing.
    bool none_of_the_owners() const { return !owners_copy && !unknown; }
};

Holders holders_of(const struct stat& file) {
    Holders holders;
    std::ifstream locks("/proc/locks");
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::optional<bool> opened_by_owner;
    // "1: FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<ino> 0 EOF"; a waiter's line has "->" after the number.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string number, type, mode, access, pid_text, where;
        in >> number >> type >> mode >> access >> pid_text >> where;
        if (type != "FLOCK" || where != id) continue;
        pid_t pid = 0;
        (void)std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
        if (pid == ::getpid()) continue;
        holders.listed = true;
        struct stat process {};
        if (pid <= 0) {
            holders.unknown = true;
        } else if (::stat(("/proc/" + std::to_string(pid)).c_str(), &process) == 0) {
            if (process.st_uid == ::geteuid()) {
                holders.owners_copy = true;
            } else if (!holders.other_pid) {
                holders.other_pid = pid;
                holders.other_uid = process.st_uid;
            }
        } else {
            // Gone or hidden: the holder now is a copy of the owner's only if one has the file open.
            if (!opened_by_owner) opened_by_owner = open_in_another_of_the_owners(file);
            if (*opened_by_owner) {
                holders.owners_copy = true;
            } else if (!holders.other_pid) {
                holders.other_pid = pid;
            }
        }
    }
    return holders;
}

// Held by the one copy that replaces the lock at a time, and removed as it lets go: swaps of copies
// that judged the same file would otherwise take each other's fresh file out of the lock's name.
// Only the owner can create it in the root, and it is the owner's alone from the start, so no
// other user can hold it.
class ReplacingGuard {
public:
    // None while another copy holds it.
    static Result<std::optional<ReplacingGuard>> take(const fs::path& root) {
        ReplacingGuard guard(root / std::string(REPLACING_LOCK_FILE));
        auto fd = TRY(base::open_fd(guard.path_, O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return fail(std::string(REPLACING_LOCK_FILE) + " is not the owner's alone");
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return std::optional<ReplacingGuard>();
            return fail(AppError::io_errno(errno));
        }
        if (!still_named(fd.get(), guard.path_)) return std::optional<ReplacingGuard>();
        guard.fd_ = std::move(fd);
        return std::optional<ReplacingGuard>(std::move(guard));
    }
    ReplacingGuard(ReplacingGuard&&) = default;
    ~ReplacingGuard() {
        // Removed while held: a copy that opened it meanwhile finds its name gone and starts again.
        if (fd_) ::unlink(path_.c_str());
    }

private:
    explicit ReplacingGuard(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
    base::UniqueFd fd_;
};

// The name a replacement gives its fresh file: the prefix and 16 lowercase hex digits.
bool fresh_lock_name(std::string_view name) {
    if (!name.starts_with(FRESH_LOCK_PREFIX)) return false;
    const auto digits = name.substr(FRESH_LOCK_PREFIX.size());
    return digits.size() == 2 * FRESH_LOCK_BYTES &&
           std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Fresh lock files that a kill left before or after their swap; only while the guard is held, when no
// copy is replacing the lock. Other files of a like name are someone's own.
void remove_fresh_lock_files(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!fresh_lock_name(it->path().filename().string())) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
    }
}

enum class Replaced { done, again, cannot };

struct Replacement {
    Replaced result = Replaced::cannot;
    base::UniqueFd fresh;
};

// Puts a fresh file of the owner's alone, locked, in place of `judged` at `path`. The swap (renameat2
// with RENAME_EXCHANGE) hands back what it took out: unless that is the file judged, no copy of the
// owner's took that meanwhile and the fresh one has the name, it is swapped back.
Replacement replace(const fs::path& root, const fs::path& path, const struct stat& judged) {
    auto guard = ReplacingGuard::take(root);
    if (!guard) {
        LOG_INFO(TARGET, "the update lock cannot be replaced", {"error", guard.error().text()});
        return {};
    }
    // Another copy is replacing it.
    if (!*guard) return {Replaced::again, {}};
    remove_fresh_lock_files(root);
    const auto fresh_path = root / (std::string(FRESH_LOCK_PREFIX) + base::random_hex(FRESH_LOCK_BYTES));
    auto fresh = base::open_fd(fresh_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fresh) {
        LOG_INFO(TARGET, "the update lock cannot be replaced", {"error", fresh.error().text()});
        return {};
    }
    if (::flock(fresh->get(), LOCK_EX | LOCK_NB) != 0 || !swap(fresh_path, path)) {
        const int error = errno;
        ::unlink(fresh_path.c_str());
        // The lock's name gone (removed by hand): the next attempt makes it anew.
        if (error == ENOENT) return {Replaced::again, {}};
        LOG_INFO(TARGET, "the update lock cannot be replaced", {"error", AppError::io_errno(error).text()});
        return {};
    }
    struct stat out {};
    if (::lstat(fresh_path.c_str(), &out) == 0 && same_file(out, judged) && holders_of(judged).none_of_the_owners() &&
        still_named(fresh->get(), path)) {
        // Whoever still has the old file open holds nothing any copy asks for.
        ::unlink(fresh_path.c_str());
        return {Replaced::done, std::move(*fresh)};
    }
    if (swap(fresh_path, path) && still_named(fresh->get(), fresh_path)) ::unlink(fresh_path.c_str());
    return {Replaced::again, {}};
}

}  // namespace

Result<UpdateLock> take_update_lock(const fs::path& root) {
    const auto path = root / std::string(LOCK_FILE);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // Another copy's replacement takes a moment.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
        auto fd = base::open_fd(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        // A root this copy cannot write (a read-only mount) may still hold the file.
        if (!fd) fd = base::open_fd(path, O_RDONLY | O_NOFOLLOW);
        if (!fd) return fail(base::context_error("cannot open the installation's lock", fd.error()));
        struct stat judged {};
        if (::fstat(fd->get(), &judged) != 0)
            return fail(base::context_error("cannot open the installation's lock", AppError::io_errno(errno)));

        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) {
            if (!still_named(fd->get(), path)) continue;
            // One of the owner's that an earlier version made wider: descriptors opened before stay
            // open whatever its mode becomes, so a fresh file takes its name. Another user's is left.
            if (judged.st_uid != ::geteuid() || (judged.st_mode & 077) == 0)
                return UpdateLock{LockOutcome::taken, std::move(*fd), {}};
            auto replaced = replace(root, path, judged);
            if (replaced.result == Replaced::again) continue;
            if (replaced.result == Replaced::done) {
                LOG_INFO(TARGET, "the update lock, readable by others, is replaced by one of the owner's alone");
                return UpdateLock{LockOutcome::taken, std::move(replaced.fresh), std::move(*fd)};
            }
            // Where no file can be added beside it, narrowing is what can be done.
            (void)::fchmod(fd->get(), 0600);
            return UpdateLock{LockOutcome::taken, std::move(*fd), {}};
        }
        if (errno != EWOULDBLOCK)
            return fail(base::context_error("cannot lock the installation", AppError::io_errno(errno)));

        // Held, yet not listed: its holder lies in another pid namespace and may be a copy of the owner's.
        const auto holders = holders_of(judged);
        if (!holders.listed || !holders.none_of_the_owners() || !holders.other_pid) return UpdateLock{};
        if (holders.other_uid)
            LOG_WARN(TARGET, "the update lock is held by another user", {"pid", *holders.other_pid},
                     {"uid", *holders.other_uid});
        else
            LOG_WARN(TARGET, "the update lock is held by another user", {"pid", *holders.other_pid});
        auto replaced = replace(root, path, judged);
        if (replaced.result == Replaced::again) continue;
        if (replaced.result == Replaced::cannot) return UpdateLock{LockOutcome::held_by_other_user, {}, {}};
        LOG_INFO(TARGET, "the update lock another user held is replaced by one of the owner's alone");
        return UpdateLock{LockOutcome::taken, std::move(replaced.fresh), {}};
    }
    return UpdateLock{};
}

void remove_stray_lock_files(const fs::path& root) {
    if (auto guard = ReplacingGuard::take(root); guard && *guard) remove_fresh_lock_files(root);
}

}  // namespace updater
