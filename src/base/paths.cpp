/*
 * Locates the per-user data folder, restricts folders to their owner, and writes files so that a
 * name never shows partial content. Both writers go the same way: the bytes are written, synced
 * and closed under a sibling name in the target's own folder, a rename or hard link then gives
 * them the final name, and the parent folder is flushed. temp_sibling and is_temp_sibling share
 * one name format and must change together.
 */
#include "base/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace paths {

std::optional<fs::path> home_dir() {
    if (auto home = base::env_var("HOME"); home && !home->empty()) return fs::path(*home);
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::string buf(16384, '\0');
    // A user without an entry yields 0 with found left null, so both are tested. pw_dir points
    // into buf, so the path is copied out before buf goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

namespace {

std::optional<fs::path> user_data_root() {
#if defined(__APPLE__)
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / "Library/Application Support";
#else
    if (auto xdg = base::env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    auto home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".local/share";
#endif
}

// The bytes on disk in a new file beside the target, closed; removed again unless the caller keeps it.
Result<base::TempFile> write_temp_sibling(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
    auto parent = target.parent_path();
    // A bare "prefs.json" has an empty parent and "/" is its own parent; neither leaves a folder
    // to put the sibling in.
    if (parent.empty() || target == target.root_path()) return fail("atomic_write: path has no parent dir");
    TRY(base::create_dirs(parent));
    auto tmp = TRY(base::TempFile::create(temp_sibling(target), mode));
    TRY(tmp.write(bytes));
    TRY(tmp.sync_and_close());
    return tmp;
}

}  // namespace

fs::path temp_sibling(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    auto name = target.filename().string();
    std::size_t n = base::is_valid_utf8(name) && !name.empty() ? name.size() : 1;
    // With pid 123, a first call for "prefs.json" gives "prefs.tmp-123-10-0-" and 8 hex digits:
    // the extension is replaced, 10 is the full name's length, and the counter tells this
    // process's calls apart.
    auto ext = "tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" +
               std::to_string(counter.fetch_add(1)) + "-" + base::random_hex(4);
    fs::path tmp = target;
    tmp.replace_extension(ext);
    return tmp;
}

bool is_temp_sibling(std::string_view name) {
    // "<stem>.tmp-<pid>-<length>-<counter>-<8 hex digits>"
    auto at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return false;
    auto rest = name.substr(at + 5);
    // Pid, length and counter must each be a non-empty run of digits ending in a dash;
    // "x.tmp-12--0-0011aabb" fails at its empty second field.
    for (int field = 0; field < 3; ++field) {
        auto dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos) return false;
        for (char c : rest.substr(0, dash))
            if (c < '0' || c > '9') return false;
        rest.remove_prefix(dash + 1);
    }
    if (rest.size() != 8) return false;
    for (char c : rest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t remove_temp_siblings(const fs::path& folder) {
    auto fd = base::open_fd(folder, O_RDONLY | O_DIRECTORY);
    return fd ? remove_temp_siblings(fd->get()) : 0;
}

std::size_t remove_temp_siblings(int folder_fd) {
    // The listing gets a descriptor of its own: closing it must not close the caller's.
    const int listed = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return 0;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_sibling(entry->d_name)) continue;
        struct stat st{};
        // AT_SYMLINK_NOFOLLOW examines a link itself and not its target, so a link or folder with
        // a matching name stays.
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(folder_fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::expected<base::UniqueFd, int> open_folder_below(int from, const fs::path& relative, bool create) {
    base::UniqueFd at;
    int current = from;
    for (const auto& name : relative) {
        if (name.empty() || name == ".") continue;
        // ".." or an absolute name would leave the folder as surely as a link.
        if (name == ".." || name.is_absolute()) return std::unexpected(EINVAL);
        int fd = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Another process may make the folder between the two calls, so EEXIST is accepted and the
        // second open, again with O_NOFOLLOW, decides whether a real folder stands there.
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
            fd = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return std::unexpected(errno);
        at = base::UniqueFd(fd);
        current = fd;
    }
    // No name was opened, as for "" or ".": the caller gets a duplicate it can close without
    // closing `from`.
    if (!at) {
        const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(errno);
        at = base::UniqueFd(fd);
    }
    return at;
}

Result<void> fsync_path(const fs::path& path, int flags) {
    auto fd = TRY(base::open_fd(path, flags));
    if (::fsync(fd.get()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

// The data folder is the owner's alone: it holds the bookmarks, preferences
// and logs of every profile.
Result<void> create_private_dir(const fs::path& dir) {
    TRY(base::create_dirs(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int err = errno;
    std::error_code ec;
    // EEXIST also comes when a file holds the name; only a folder, or a link to one, counts as
    // success.
    if (err == EEXIST && fs::is_directory(dir, ec)) return {};
    return fail(AppError::io_errno(err));
}

Result<fs::path> app_data_dir() {
    auto root = user_data_root();
    if (!root) return fail("cannot resolve OS data directory");
    auto dir = *root / "DuradAvuzida";
    TRY(create_private_dir(dir));
    return dir;
}

Result<void> make_private(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
    // Clears the group and other bits but keeps the owner's and the special ones: 0755 becomes
    // 0700, 02750 becomes 02700.
    if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return fail(AppError::io_errno(errno));
    return {};
}

Result<void> atomic_write(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
    auto tmp = TRY(write_temp_sibling(target, bytes, mode));
    if (::rename(tmp.path().c_str(), target.c_str()) != 0) return fail(AppError::io_errno(errno));
    // The target already has the new content here. The flush below makes the rename itself
    // durable, so its error does not mean the old content remains.
    tmp.keep();
    return fsync_path(target.parent_path(), O_RDONLY | O_DIRECTORY);
}

Result<bool> write_new(const fs::path& target, std::string_view bytes, mode_t mode) {
    // The temporary file is never kept: once linked, both names lead to the same content, and
    // removing the temporary one leaves the target whole.
    auto tmp = TRY(write_temp_sibling(target, bytes, mode));
    // A link never replaces an existing name, and the name appears with the whole content behind it.
    if (::link(tmp.path().c_str(), target.c_str()) != 0) {
        int err = errno;
        if (err == EEXIST) return false;
        return fail(AppError::io_errno(err));
    }
    TRY(fsync_path(target.parent_path(), O_RDONLY | O_DIRECTORY));
    return true;
}

}  // namespace paths
