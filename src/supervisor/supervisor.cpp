/*
 * Holds the running profiles and the ids under reservation, both behind one mutex in a Registry
 * that copies of a Supervisor and its Reservations share. An operation first reserves the id, then
 * inserts or removes the entry, and dropping the Reservation frees the id. The two sets are
 * independent: insert and remove do not check for a reservation, so keeping that order is up to
 * the callers. Readers return copies, which may be out of date as soon as the lock is gone.
 */
#include "supervisor/supervisor.hpp"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/record.hpp"
#include "supervisor/status.hpp"

namespace supervisor {

class Registry {
public:
    std::mutex mutex;
    std::unordered_map<std::int64_t, Running> running;
    std::unordered_set<std::int64_t> reserved;
};

catalogue::TypeExpr RunningInfo::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<RunningInfo>(types, type_module, type_name, "");
}

// Moving empties the source's pointer, so only the last holder frees the id.
Reservation::Reservation(Reservation&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {}

// Takes the mutex, so a live Reservation must not be dropped by code that already holds it.
Reservation::~Reservation() {
    if (!registry_) return;
    std::lock_guard lock(registry_->mutex);
    registry_->reserved.erase(id_);
}

Supervisor::Supervisor() : registry_(std::make_shared<Registry>()) {}

bool Supervisor::is_running(std::int64_t id) const {
    std::lock_guard lock(registry_->mutex);
    return registry_->running.contains(id);
}

std::vector<RunningInfo> Supervisor::running_info() const {
    std::lock_guard lock(registry_->mutex);
    std::vector<RunningInfo> out;
    out.reserve(registry_->running.size());
    for (const auto& [id, entry] : registry_->running) out.push_back({id, entry.port, entry.started_at});
    return out;
}

std::vector<std::int64_t> Supervisor::running_ids() const {
    std::lock_guard lock(registry_->mutex);
    std::vector<std::int64_t> out;
    out.reserve(registry_->running.size());
    for (const auto& item : registry_->running) out.push_back(item.first);
    return out;
}

// None also when the entry exists but has no such address.
std::optional<std::string> Supervisor::mcp_proxy_url(std::int64_t id) const {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->running.find(id);
    if (it == registry_->running.end()) return std::nullopt;
    return it->second.mcp_proxy_url;
}

std::optional<std::string> Supervisor::connect_token(std::int64_t id) const {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->running.find(id);
    if (it == registry_->running.end()) return std::nullopt;
    return it->second.connect_token;
}

Result<Reservation> Supervisor::reserve(std::int64_t id) const {
    std::lock_guard lock(registry_->mutex);
    // An insert that finds the id already present means another operation holds it.
    if (!registry_->reserved.insert(id).second) return fail(std::string(BUSY));
    // The temporary is destroyed while the lock is still held. That cannot deadlock, because its
    // registry pointer was moved out and its destructor returns before locking.
    return Reservation(registry_, id);
}

Result<void> Supervisor::insert(std::int64_t id, Running& entry) const {
    std::lock_guard lock(registry_->mutex);
    // Checked before the move, so a refused entry stays whole and the caller can still end its
    // processes.
    if (registry_->running.contains(id)) return fail(std::string(ALREADY_RUNNING));
    registry_->running.emplace(id, std::move(entry));
    return {};
}

std::optional<Running> Supervisor::remove(std::int64_t id) const {
    std::lock_guard lock(registry_->mutex);
    auto node = registry_->running.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
}

std::vector<Supervisor::Exited> Supervisor::reap_exited() const {
    std::vector<Exited> out;
    {
        std::lock_guard lock(registry_->mutex);
        for (auto it = registry_->running.begin(); it != registry_->running.end();) {
            if (registry_->reserved.contains(it->first)) {
                ++it;
                continue;
            }
            // Does not wait for the process, so it may run under the lock. When the check itself
            // fails, the entry stays and is tried again on the next pass.
            auto ended = it->second.child.try_wait();
            if (!ended || !*ended) {
                ++it;
                continue;
            }
            out.push_back({it->first, std::move(it->second)});
            // erase returns the next entry, which keeps the loop valid while it removes.
            it = registry_->running.erase(it);
        }
    }
    // Out of the registry, nobody else can reach these: their relays are ended here.
    for (auto& exited : out) {
        if (exited.entry.relay) (void)exited.entry.relay->kill_and_wait();
        if (exited.entry.injector) exited.entry.injector->abort();
    }
    return out;
}

}  // namespace supervisor
