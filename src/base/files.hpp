#pragma once

// Owned file descriptors and temporary files and folders. Every failure is
// `Io` with the system's text of the call that failed.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace base {

// One open file descriptor; closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership: the caller closes the descriptor.
    int release() { return std::exchange(fd_, -1); }

    // Closes now. A failed close can carry a write error the kernel deferred,
    // so a writer that must know its data landed calls this instead of dropping.
    Result<void> close();

private:
    int fd_ = -1;
};

// open(2), always close-on-exec.
Result<UniqueFd> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Writes every byte, resuming after interruptions and short writes.
Result<void> write_all(int fd, std::string_view bytes);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// The folder and every missing folder above it.
Result<void> create_dirs(const std::filesystem::path& path);

// Removes a file or a folder with its content where nothing depends on it
// being gone: what cannot be removed stays.
void remove_quietly(const std::filesystem::path& path);

// A file this process created at a path of its choosing, open for writing;
// removed when dropped unless kept.
class TempFile {
public:
    // Never opens an existing file. With `mode`, the file has exactly those
    // permissions from its creation on (the umask neither widens nor narrows
    // them); without, 0666 less the umask.
    static Result<TempFile> create(std::filesystem::path path, std::optional<mode_t> mode = std::nullopt);

    TempFile(TempFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::move(other.fd_)), kept_(std::exchange(other.kept_, true)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    Result<void> write(std::string_view bytes);
    // Flushes the content to disk and closes the file.
    Result<void> sync_and_close();
    // Closes the file without flushing it: for a caller that flushes many at once.
    Result<void> close() { return fd_.close(); }
    // The file now belongs elsewhere (renamed into place, or wanted after all).
    void keep() { kept_ = true; }

private:
    TempFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    UniqueFd fd_;
    bool kept_ = false;
};

// A new, empty folder (mode 0700) inside `parent`, named `prefix` and a random
// suffix; removed with its content when dropped unless kept.
class TempDir {
public:
    static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);

    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace base
