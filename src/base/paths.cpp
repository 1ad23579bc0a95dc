#include "base/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/env.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace paths {

std::optional<fs::path> home_dir() {
    if (auto home = base::env_var("HOME"); home && !home->empty()) return fs::path(*home);
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::string buf(16384, '\0');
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

Result<void> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Unique per call: two writes of one target at once never share a temporary file.
fs::path temp_sibling(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    auto name = target.filename().string();
    std::size_t n = base::is_valid_utf8(name) && !name.empty() ? name.size() : 1;
    auto ext = "tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" +
               std::to_string(counter.fetch_add(1)) + "-" + base::random_hex(4);
    fs::path tmp = target;
    tmp.replace_extension(ext);
    return tmp;
}

}  // namespace

Result<void> fsync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(AppError::io_errno(errno));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail(AppError::io_errno(err));
    return {};
}

Result<fs::path> app_data_dir() {
    auto root = user_data_root();
    if (!root) return fail("cannot resolve OS data directory");
    auto dir = *root / "DuradAvuzida";
    TRY(create_dirs(dir));
    return dir;
}

Result<void> atomic_write(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode) {
    auto parent = target.parent_path();
    if (parent.empty() || target == target.root_path()) return fail("atomic_write: path has no parent dir");
    TRY(create_dirs(parent));

    auto tmp = temp_sibling(target);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd < 0) return fail(AppError::io_errno(errno));
    auto cleanup = [&](AppError e) -> Result<void> {
        ::close(fd);
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(std::move(e));
    };
    // The umask must not widen or narrow an explicit mode.
    if (mode && ::fchmod(fd, *mode) != 0) return cleanup(AppError::io_errno(errno));
    if (auto w = write_all(fd, bytes); !w) return cleanup(w.error());
    if (::fsync(fd) != 0) return cleanup(AppError::io_errno(errno));
    if (::close(fd) != 0) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(AppError::io_errno(errno));
    }

    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(AppError::io_errno(err));
    }
    TRY(fsync_path(parent, O_RDONLY | O_DIRECTORY));
    return {};
}

}  // namespace paths

Result<ProfilePaths> ProfilePaths::for_id(std::int64_t id) {
    auto base = TRY(paths::app_data_dir()) / "profiles";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) return fail(AppError::io(ec));
    auto dir = base / std::to_string(id);
    return ProfilePaths{dir, dir / "profile", dir / "cookies.json", dir / "origins.json"};
}
