#pragma once

// What an earlier run of the application left running for a profile: after
// the application was killed its engine and relay run on, and a new engine
// on the same folder would exit at once (the folder is held). Such an engine
// is recognised by the lock the engine keeps in its folder and stopped the
// way a stop would, its cookies saved first.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile_files/profile_paths.hpp"
#include "desktop/task.hpp"

namespace supervisor::earlier_run {

// A "SingletonLock" link target "<host name>-<pid>" (the host name may hold "-").
struct LockOwner {
    std::string host;
    pid_t pid = 0;
    bool operator==(const LockOwner&) const = default;
};
std::optional<LockOwner> parse_lock_target(std::string_view target);

struct Engine {
    pid_t pid = 0;
    // From its --remote-debugging-port; none when it has no usable one.
    std::optional<std::uint16_t> port;
};

// The engine the folder's "SingletonLock" names when it names this host, and
// a live process of our user whose command line holds
// "--user-data-dir=<this folder>".
std::optional<Engine> find_engine(const std::filesystem::path& user_data_dir);

// Live processes of our user, this one aside, with an argument that names a
// path inside `folder`.
std::vector<pid_t> processes_inside(const std::filesystem::path& folder);

// Stops the profile's engine and relay of an earlier run, if any: the
// engine's cookies saved to "cookies.json" when its DevTools port answers (the
// unsaved-session mark cleared then), Browser.close with the stop's grace,
// then SIGKILL; the relay is killed.
desktop::Task<void> stop(ProfilePaths paths, std::int64_t profile_id);

}  // namespace supervisor::earlier_run
