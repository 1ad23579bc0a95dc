#pragma once

// The lock that every copy of an installation holds while it installs into it
// or tidies it: flock(2) on <root>/.update-lock. The file is its owner's alone
// (0600): flock works on a descriptor opened only for reading, so a lock file
// others can open lets any local user hold every update off. One that an
// earlier version left wider, or one that another user holds, is replaced by
// a fresh file at the same path, so copies of earlier versions still lock the
// same file as this one. A holder whose locker is gone (it handed the
// descriptor to a child) is another user's unless a process of the owner's
// has the file open.

#include <filesystem>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"

namespace updater {

namespace fs = std::filesystem;

inline constexpr std::string_view LOCK_FILE = ".update-lock";
// A fresh lock file before it takes the lock's name: <root>/.update-lock-<16 lowercase hex digits>.
inline constexpr std::string_view FRESH_LOCK_PREFIX = ".update-lock-";
// Held by the copy that replaces the lock, while it does.
inline constexpr std::string_view REPLACING_LOCK_FILE = ".update-lock.replacing";

enum class LockOutcome {
    taken,
    held,                // by a copy of the owner's, or by a holder that cannot be told
    held_by_other_user,  // and the file could not be replaced
};

struct UpdateLock {
    LockOutcome outcome = LockOutcome::held;
    base::UniqueFd file;  // locked: the file at <root>/.update-lock
    // The file it replaced, kept locked when this copy held it: a copy of an earlier version that
    // opened it before the swap finds it held, as it would have.
    base::UniqueFd replaced;
};

// Takes the installation's lock without waiting.
Result<UpdateLock> take_update_lock(const fs::path& root);

// Removes fresh lock files that a kill during a replacement left (no other file of a like name), and
// the guard of a replacement that no copy holds.
void remove_stray_lock_files(const fs::path& root);

}  // namespace updater
