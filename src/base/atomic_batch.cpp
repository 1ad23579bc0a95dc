/*
 * Replaces many files with few disk flushes. Each content is first staged in a temporary sibling,
 * then all are flushed together, renamed over their targets, and the new names flushed. Where
 * flushing whole file systems fails, single files and folders are synced instead. Each write
 * succeeds or fails on its own: the batch as a whole is not atomic.
 */
#include "base/atomic_batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace paths {
namespace {

// Failed writes are not staged, so the index ties an entry to its write: if the second of three
// fails, the entries hold 0 and 2.
struct Staged {
    std::size_t index;
    std::optional<base::TempFile> temp;  // reset: removed (a failure) or renamed into place
};

// The target's content in a temporary sibling, not yet flushed.
Result<base::TempFile> stage(const FileWrite& write, std::optional<mode_t> mode) {
    auto parent = write.target.parent_path();
    // The temporary file must sit beside its target, since rename cannot cross file systems; a
    // target without a parent folder is refused.
    if (parent.empty() || write.target == write.target.root_path()) return fail("atomic_write: path has no parent dir");
    TRY(base::create_dirs(parent));
    auto temp = TRY(base::TempFile::create(temp_sibling(write.target), mode));
    TRY(temp.write(write.bytes));
    TRY(temp.close());
    return temp;
}

Result<dev_t> device_of(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    return st.st_dev;
}

// Flushes each file system once (through a folder on it).
Result<void> flush_file_systems(const std::map<dev_t, fs::path>& folders) {
#if defined(__APPLE__)
    (void)folders;
    // Failing here sends atomic_write_all down its file-by-file path.
    return fail("no file-system flush here");
#else
    for (const auto& [device, folder] : folders) {
        auto fd = TRY(base::open_fd(folder, O_RDONLY | O_DIRECTORY));
        if (::syncfs(fd.get()) != 0) return fail(AppError::io_errno(errno));
    }
    return {};
#endif
}

}  // namespace

// The outcomes match the writes by position, and an entry stays a success unless a step overwrites
// it.
std::vector<Result<void>> atomic_write_all(std::span<const FileWrite> writes, std::optional<mode_t> mode) {
    std::vector<Result<void>> outcome(writes.size());
    std::vector<Staged> staged;
    staged.reserve(writes.size());
    std::map<dev_t, fs::path> file_systems;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        auto temp = stage(writes[i], mode);
        if (!temp) {
            outcome[i] = fail(temp.error());
            continue;
        }
        auto device = device_of(writes[i].target.parent_path());
        if (!device) {
            outcome[i] = fail(device.error());
            continue;
        }
        // emplace keeps the first folder seen per device: five targets on two file systems need
        // two flushes.
        file_systems.emplace(*device, writes[i].target.parent_path());
        staged.push_back({i, std::move(*temp)});
    }

    // Every content on disk before any name points at it.
    if (!flush_file_systems(file_systems)) {
        for (auto& entry : staged) {
            // A content that cannot be synced loses its temporary file here, so the rename loop
            // skips it and the old target stays.
            if (auto synced = fsync_path(entry.temp->path(), O_RDONLY); !synced) {
                outcome[entry.index] = fail(synced.error());
                entry.temp.reset();
            }
        }
    }
    for (auto& entry : staged) {
        if (!entry.temp) continue;
        if (::rename(entry.temp->path().c_str(), writes[entry.index].target.c_str()) != 0) {
            outcome[entry.index] = fail(AppError::io_errno(errno));
            entry.temp.reset();
            continue;
        }
        // After the rename the temporary name is gone, so the guard must give up its clean-up.
        entry.temp->keep();
    }
    // The new names on disk too.
    if (!flush_file_systems(file_systems)) {
        // Remembers each folder's result, so ten files in one folder cost one sync.
        std::map<fs::path, Result<void>> folders;
        for (const auto& entry : staged) {
            if (!outcome[entry.index]) continue;
            auto parent = writes[entry.index].target.parent_path();
            auto it = folders.find(parent);
            if (it == folders.end()) it = folders.emplace(parent, fsync_path(parent, O_RDONLY | O_DIRECTORY)).first;
            // The rename has already happened: a failure reported here means the new name may not
            // survive a crash, not that the old content is still in place.
            if (!it->second) outcome[entry.index] = it->second;
        }
    }
    return outcome;
}

}  // namespace paths
