#pragma once

// An application that runs profiles for real: the command application with
// the supervisor, the event registry and the crash monitor, and Debian's
// Chromium (through the test wrapper) as the engine.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "profile_files/profile_paths.hpp"
#include "desktop/runtime.hpp"
#include "supervisor/supervisor.hpp"
#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class RunnerApp : public CommandApp {
public:
    // `engine_flags` go on every engine command line, before the launch's own.
    explicit RunnerApp(std::vector<std::string> engine_flags = {}, desktop::AppHandle handle = {});
    ~RunnerApp();

    supervisor::Supervisor sup;

    // A profile with its own locale and timezone and WebRTC off: it starts
    // without any network request.
    std::int64_t quiet_profile(const std::string& name) const;
    static store::profile::ProfileInput quiet_input(const std::string& name);
    ProfilePaths paths(std::int64_t id) const;

    // The "profile-status" states of one profile, in order.
    std::vector<std::string> states(std::int64_t id) const;
    // Waits until the profile's states include `state`; false when `limit` passed first.
    bool wait_for_state(std::int64_t id, std::string_view state, std::chrono::milliseconds limit) const;
    // Payloads of the event `name`, in order.
    std::vector<nlohmann::ordered_json> events(std::string_view name) const;
    // Names of the queued analytics events, oldest first; with props.
    std::vector<std::pair<std::string, nlohmann::json>> analytics() const;

    // The running profile's DevTools port (fails the test when it does not run).
    std::uint16_t port(std::int64_t id) const;

private:
    TempDir engine_dir_{"engine"};
    std::optional<ScopedEnv> binary_;
    desktop::TaskHandle monitor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> seen_;
};

// The engine's main process for a user-data folder: its command line holds
// --user-data-dir=<folder> and no --type= (the helpers have one).
std::optional<pid_t> engine_pid(const std::filesystem::path& user_data_dir);
// How many processes have an argument that contains `text`.
int processes_mentioning(std::string_view text);

// The browser endpoint of a DevTools port, and its cookies (Storage.getCookies).
std::string browser_ws(std::uint16_t port);
nlohmann::json browser_cookies(std::uint16_t port);
// The value of the cookie `name` in that list, if any.
std::optional<std::string> cookie_value(const nlohmann::json& cookies, std::string_view name);

}  // namespace testsupport
