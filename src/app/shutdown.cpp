/*
 * Stops the running profiles in two stages. Each gets its own stop task, and the calling thread
 * waits on a shared counter until all have finished or the deadline passes. Then the tasks are
 * aborted, and profiles the supervisor still lists are removed from it and killed.
 */
#include "app/shutdown.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "supervisor/supervisor.hpp"

namespace app {
namespace {

constexpr auto TARGET = log_targets::APP;

// Shared by the waiting thread and the stop tasks; shared ownership keeps it alive for a task that
// outlasts the wait.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = 0;
};

desktop::Task<void> stop_one(supervisor::Supervisor supervisor, desktop::AppHandle app, std::int64_t id,
                             std::shared_ptr<Pending> pending) {
    auto stopped = co_await supervisor.stop(app, id);
    if (!stopped) LOG_WARN(TARGET, "failed to stop profile at quit", {"profile", id}, {"error", stopped.error().text()});
    {
        // A failed stop counts down too, so the wait ends early once every stop has returned,
        // whatever its result.
        std::lock_guard lock(pending->mutex);
        --pending->left;
    }
    pending->done.notify_all();
}

}  // namespace

void stop_profiles_for_quit(const desktop::AppHandle& app, std::chrono::milliseconds deadline) {
    const auto* found = app.try_state<supervisor::Supervisor>();
    if (!found) return;
    const auto supervisor = *found;
    const auto ids = supervisor.running_ids();
    if (ids.empty()) return;
    LOG_INFO(TARGET, "stopping running profiles", {"n", ids.size()});

    auto pending = std::make_shared<Pending>();
    // Set before any task starts, or an early finisher would count down from zero.
    pending->left = ids.size();
    std::vector<desktop::TaskHandle> tasks;
    for (const auto id : ids) tasks.push_back(desktop::spawn(stop_one(supervisor, app, id, pending)));
    {
        std::unique_lock lock(pending->mutex);
        pending->done.wait_for(lock, deadline, [&] { return pending->left == 0; });
    }
    // A stop still waiting on its engine ends here; its clean-up kills what it holds.
    for (auto& task : tasks) task.abort();
    // Asked afresh: of three profiles, two stopped in time leave one id here. An entry gone by the
    // time of remove is skipped.
    for (const auto id : supervisor.running_ids()) {
        auto entry = supervisor.remove(id);
        if (!entry) continue;
        LOG_WARN(TARGET, "killing a profile left running at quit", {"profile", id});
        if (entry->injector) entry->injector->abort();
        if (entry->relay) (void)entry->relay->kill_and_wait();
        (void)entry->child.kill_and_wait();
    }
}

}  // namespace app
