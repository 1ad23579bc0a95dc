#pragma once

// One running copy per data folder: a lock on a file there, which the kernel
// releases when the process ends however it ends.

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/files.hpp"
#include "base/result.hpp"

namespace app {

class InstanceLock {
public:
    // The lock file's name in the data folder.
    static constexpr const char* FILE_NAME = "duradavuzida.lock";

    // Takes the lock, trying again for up to `wait` (a restarting copy may
    // still be ending); none when another process keeps it that long.
    static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& data_dir,
                                                       std::chrono::milliseconds wait);

    // Gives the lock up before the process ends (a restart).
    void release() { fd_ = base::UniqueFd(); }

private:
    explicit InstanceLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
    base::UniqueFd fd_;
};

}  // namespace app
