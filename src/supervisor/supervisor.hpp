#pragma once

// The registry of the profiles whose engine runs in this process, and the
// operations that put profiles into it and take them out: start, stop,
// stop-all and the crash monitor. One mutex guards the map, held for one map
// operation at a time and never across a wait.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "profile_files/profile_paths.hpp"
#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "desktop/task.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"
#include "store/store.hpp"

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

namespace supervisor {

// One running profile. Dropping it ends no process and leaves the injector
// running: whoever takes it out of the registry kills, reaps and aborts.
struct Running {
    desktop::Child child;
    std::optional<desktop::Child> relay;
    std::optional<desktop::TaskHandle> injector;
    std::filesystem::path cookies_path;
    std::optional<std::string> mcp_proxy_url;
    std::string connect_token;
    std::int64_t started_at = 0;
    std::uint16_t port = 0;
};

// A running profile as the user interface sees it.
struct RunningInfo {
    std::int64_t id = 0;
    std::uint16_t port = 0;
    std::int64_t started_at = 0;

    bool operator==(const RunningInfo&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("id", id);
        f("port", port);
        f("started_at", started_at);
    }

    static constexpr std::string_view type_module = "radivedodere_roz::supervisor";
    static constexpr std::string_view type_name = "RunningInfo";
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

class Registry;

// Holds a profile id for one start, stop or delete from its first step to
// its last; released when dropped (also when an aborted task unwinds).
class Reservation {
public:
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&&) = delete;
    Reservation(const Reservation&) = delete;
    ~Reservation();

    std::int64_t id() const { return id_; }

private:
    friend class Supervisor;
    Reservation(std::shared_ptr<Registry> registry, std::int64_t id) : registry_(std::move(registry)), id_(id) {}

    std::shared_ptr<Registry> registry_;
    std::int64_t id_ = 0;
};

class Supervisor {
public:
    // An empty registry. Copies share it.
    Supervisor();
    static Supervisor create() { return Supervisor(); }

    // Whether the profile has an entry (a launch in progress has none yet).
    bool is_running(std::int64_t id) const;
    // One snapshot per entry, in no particular order.
    std::vector<RunningInfo> running_info() const;
    // The ids of the entries, in no particular order.
    std::vector<std::int64_t> running_ids() const;
    // Copies of the entry's fields; none without an entry.
    std::optional<std::string> mcp_proxy_url(std::int64_t id) const;
    std::optional<std::string> connect_token(std::int64_t id) const;

    // Reserves the id for one start, stop or delete. Fails at once while
    // another of those holds it.
    Result<Reservation> reserve(std::int64_t id) const;

    // Launches the profile and records it. The proxy row is the profile's
    // library proxy (none: direct).
    desktop::Task<Result<void>> start(desktop::AppHandle app, store::profile::Profile profile,
                                      std::optional<store::proxy::Proxy> proxy, ProfilePaths paths,
                                      store::Store store) const;

    // Takes the profile out, saves its cookies, ends its processes.
    desktop::Task<Result<void>> stop(desktop::AppHandle app, std::int64_t id) const;
    // The same inside a reservation the caller already holds (a delete).
    desktop::Task<Result<void>> stop(desktop::AppHandle app, const Reservation& held) const;
    // Stops every profile running now, one after another; failures are dropped.
    desktop::Task<void> stop_all(desktop::AppHandle app) const;

    // The crash monitor's body: every 1.5 seconds, reaps the engines that
    // ended by themselves and reports them crashed. Never ends.
    desktop::Task<void> spawn_monitor(desktop::AppHandle app) const;

    // Records an entry (a launch's last step; tests record their own). Fails,
    // leaving `entry` with the caller, when the id has one already.
    Result<void> insert(std::int64_t id, Running& entry) const;
    // Takes the entry out; none without one.
    std::optional<Running> remove(std::int64_t id) const;

    // One pass of the crash monitor, blocking: the entries whose engine has
    // ended (whatever its status) are taken out, their relays killed and
    // reaped, their injectors aborted. A reserved id is left to its holder.
    struct Exited {
        std::int64_t id = 0;
        Running entry;
    };
    std::vector<Exited> reap_exited() const;

private:
    std::shared_ptr<Registry> registry_;
};

inline constexpr std::string_view ALREADY_RUNNING = "profile is already running";
inline constexpr std::string_view NOT_RUNNING = "profile is not running";
inline constexpr std::string_view BUSY = "profile is busy: a start, stop or delete of it is still in progress";

}  // namespace supervisor
