/*
 * Wraps POSIX file calls so that descriptors and temporary paths are released on early returns
 * too. A writer creates a TempFile, writes to it, closes it with or without a sync, renames it and
 * then calls keep(). Leaving before keep() deletes the file, which is why the steps need no
 * cleanup of their own.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace base {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<void> UniqueFd::close() {
    // The descriptor is gone whatever close answers: retrying could close another file's.
    if (::close(std::exchange(fd_, -1)) != 0) return fail(AppError::io_errno(errno));
    return {};
}

Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(AppError::io_errno(errno));
    return UniqueFd(fd);
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        // A short write leaves the rest for the next round: 10 of 16 bytes written leaves 6.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto fd = TRY(open_fd(path, O_RDONLY));
    std::string out;
    char buf[16384];
    while (true) {
        auto count = ::read(fd.get(), buf, sizeof buf);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (count == 0) return out;
        out.append(buf, static_cast<std::size_t>(count));
    }
}

Result<TempFile> TempFile::create(std::filesystem::path path, std::optional<mode_t> mode) {
    auto fd = TRY(open_fd(path, O_WRONLY | O_CREAT | O_EXCL, mode.value_or(0666)));
    TempFile file(std::move(path), std::move(fd));
    // open() takes the umask off the mode: 0666 under umask 022 becomes 0644. fchmod() sets the
    // exact bits, and as `file` already owns the path, a failure here removes it.
    if (mode && ::fchmod(file.fd_.get(), *mode) != 0) return fail(AppError::io_errno(errno));
    return file;
}

TempFile::~TempFile() {
    // A moved-from object counts as kept, so only the last owner removes the file; `fd_` still
    // closes through its own destructor.
    if (kept_) return;
    fd_ = UniqueFd();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

Result<void> TempFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

Result<void> TempFile::sync_and_close() {
    // The sync needs the descriptor open, so it comes first; if it fails, the descriptor stays
    // open until the object is dropped.
    if (::fsync(fd_.get()) != 0) return fail(AppError::io_errno(errno));
    return fd_.close();
}

Result<TempDir> TempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
    auto pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp() replaces the six X's inside `pattern` itself, which then holds the real path.
    if (!::mkdtemp(pattern.data())) return fail(AppError::io_errno(errno));
    return TempDir(std::move(pattern));
}

TempDir::~TempDir() {
    if (!kept_) remove_quietly(path_);
}

Result<void> create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace base
