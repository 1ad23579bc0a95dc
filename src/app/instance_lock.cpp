/*
 * Takes the data folder's lock by polling a non-blocking flock until the deadline; the open
 * descriptor carries the lock, so the InstanceLock owns it.
 */
#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace app {

Result<std::optional<InstanceLock>> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                          std::chrono::milliseconds wait) {
    // Close-on-exec matters: a flock belongs to the open file, so a program inheriting it would
    // keep the lock held.
    auto fd = TRY(base::open_fd(data_dir / FILE_NAME, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
        if (errno != EWOULDBLOCK && errno != EINTR) return fail(AppError::io_errno(errno));
        // Checked after the attempt, so even a zero wait tries once.
        if (std::chrono::steady_clock::now() >= deadline) return std::optional<InstanceLock>();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace app
