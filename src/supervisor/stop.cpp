// Ending running profiles: the stop on request, stop-all, and the crash
// monitor that clears engines which ended by themselves.

#include <chrono>
#include <system_error>

#include "analytics/handle.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "cdp/client.hpp"
#include "desktop/process.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "profile_files/profile_paths.hpp"
#include "settings/config.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/engine_end.hpp"
#include "supervisor/log_targets.hpp"
#include "supervisor/relay.hpp"
#include "supervisor/session.hpp"
#include "supervisor/status.hpp"
#include "supervisor/supervisor.hpp"

namespace supervisor {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto TARGET = log_targets::SUPERVISOR;
constexpr auto MONITOR_PERIOD = std::chrono::milliseconds(1500);

// A stop goes on without the save; the old "cookies.json" stays.
std::unexpected<AppError> save_abandoned(std::int64_t id, std::string cause) {
    LOG_WARN(TARGET, "cookie save abandoned", {"profile", id}, {"cause", cause});
    return fail(std::move(cause));
}

// The staged ads extension's configuration holds the profile's tokens: it
// goes with the run it was written for.
void remove_agent_config(const fs::path& profile_dir) {
    base::remove_quietly(ProfilePaths::in_folder(profile_dir).agent_config_path);
}

// The link is optional: without an AgentLink in the application's state, or with its remove_token
// unset, there is no token to drop.
void drop_agent_token(const desktop::AppHandle& app, std::int64_t id) {
    if (const auto* agent = app.try_state<AgentLink>(); agent && agent->remove_token) agent->remove_token(id);
}

// A removed entry's processes and injector, ended however the stop ends
// (an abort that unwinds the task included).
struct Teardown {
    Running entry;
    bool done = false;

    // Acts once. On the normal path run_stop calls it from a blocking thread, and the destructor
    // then finds `done` set; when the task is unwound early, the destructor does the work itself.
    void finish() {
        if (done) return;
        done = true;
        if (entry.injector) entry.injector->abort();
        (void)entry.child.kill_and_wait();
        kill_relay(entry.relay);
    }
    ~Teardown() { finish(); }
};

// Asks the engine to close (it flushes its own profile), allows it the grace
// period, then kills what is left.
desktop::Task<void> end_engine(desktop::Child& child, std::optional<std::string> ws_url) {
    // Without an address the engine cannot be asked to close, so it goes straight to the kill.
    if (ws_url) {
        std::string method = "Browser.close";
        auto url = std::move(*ws_url);
        (void)co_await cdp::cdp_command(std::move(url), std::move(method), json::object());
        // The result is an error, an empty value (still running) or an exit status. Only an engine
        // known to be still running is given the grace period.
        auto ended = child.try_wait();
        if (ended && !*ended) (void)co_await desktop::ended_within(child.pid(), CLOSE_GRACE);
    }
    // Done even after a clean close. The reference is good because the child belongs to the
    // caller's frame, which waits for this task.
    auto kill = [&child] { (void)child.kill_and_wait(); };
    co_await desktop::spawn_blocking(std::move(kill));
}

// The caller must hold the id's reservation. Cookies are read first, since only a live engine can
// answer; then the engine is closed, and the session mark is settled last, once the processes are
// gone. A failed save does not fail the stop: the only error returned is NOT_RUNNING, and a lost
// save shows in the log and in the mark.
desktop::Task<Result<void>> run_stop(Supervisor self, desktop::AppHandle app, std::int64_t id) {
    auto taken = self.remove(id);
    if (!taken) co_return fail(std::string(NOT_RUNNING));
    // From here this frame alone owns the entry. Leaving early, at whichever wait, still ends its
    // processes through the destructor.
    Teardown teardown{std::move(*taken)};
    auto& entry = teardown.entry;
    const auto profile_dir = entry.cookies_path.parent_path();
    emit_status(app, id, ProfileState::Stopping);

    const auto save_limit = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->cookie_save());
    // Doubles as the test whether the engine can be reached. On failure both the save and the
    // polite close are skipped, as `ws_url` stays empty.
    auto ws = co_await cdp::wait_for_ws(entry.port, save_limit);
    Result<void> saved;
    std::optional<std::string> ws_url;
    if (!ws) {
        saved = save_abandoned(id, ws.error().text());
    } else {
        ws_url = *ws;
        auto url = *ws;
        auto cookies_path = entry.cookies_path;
        saved = co_await save_cookies(std::move(url), std::move(cookies_path), id);
    }
    co_await end_engine(entry.child, std::move(ws_url));
    // References are enough: these locals live in the coroutine's frame, which stays suspended
    // until the closure has run. The work is moved off because killing, waiting and file access
    // block.
    auto rest = [&teardown, &profile_dir, &saved, id] {
        // Ends the relay and the injector as well; the engine's own end was already seen to by
        // end_engine.
        teardown.finish();
        remove_agent_config(profile_dir);
        // Only saved cookies are as new as the engine's own: otherwise the
        // next launch must still leave the engine's store alone, and says why.
        if (saved) {
            session::clear(profile_dir);
        } else if (auto marked = session::mark_save_abandoned(profile_dir, saved.error().text()); !marked) {
            LOG_WARN(TARGET, "session mark not written: " + marked.error().text(), {"profile", id});
        }
    };
    co_await desktop::spawn_blocking(std::move(rest));
    drop_agent_token(app, id);
    emit_status(app, id, ProfileState::Idle);

    // Wall-clock seconds, so a clock set back can make this negative; it is then logged as 0.
    // Started at 1000 and stopped at 1060 gives 60, stopped at 990 gives 0.
    const auto lived = store::unix_now() - entry.started_at;
    if (const auto* analytics = app.try_state<analytics::AnalyticsHandle>()) {
        auto log = [analytics, id, lived] {
            analytics->log("profile_stop", json{{"profile_id", id}, {"duration_secs", lived > 0 ? lived : 0}});
        };
        co_await desktop::spawn_blocking(std::move(log));
    }
    co_return Result<void>{};
}

// Waits for the stop instead of handing its task on, because `held` must live in this frame until
// the stop has finished. A busy id fails here, before its entry is touched.
desktop::Task<Result<void>> run_reserved_stop(Supervisor self, desktop::AppHandle app, std::int64_t id) {
    auto held = self.reserve(id);
    if (!held) co_return std::unexpected(std::move(held).error());
    auto stopped = co_await run_stop(std::move(self), std::move(app), id);
    co_return stopped;
}

// Works from a snapshot of the ids, so a profile recorded after the start of the loop is not
// stopped. One that is busy or already gone fails quickly and the loop moves on.
desktop::Task<void> run_stop_all(Supervisor self, desktop::AppHandle app) {
    for (const auto id : self.running_ids()) {
        auto copy = self;
        auto app_copy = app;
        (void)co_await run_reserved_stop(std::move(copy), std::move(app_copy), id);
    }
}

// Sleeps first and waits for each pass, so passes cannot overlap. The session mark is left as it
// is: a crashed engine saved no cookies, and the next launch must know that.
desktop::Task<void> run_monitor(Supervisor self, desktop::AppHandle app) {
    for (;;) {
        co_await desktop::sleep(MONITOR_PERIOD);
        auto pass = [&self, &app] {
            const auto* analytics = app.try_state<analytics::AnalyticsHandle>();
            for (auto& exited : self.reap_exited()) {
                const auto id = exited.id;
                LOG_INFO(TARGET, "browser exited", {"profile", id});
                // reap_exited has already dealt with the relay and the injector; what is left of
                // the run is its token and the agent configuration.
                drop_agent_token(app, id);
                remove_agent_config(exited.entry.cookies_path.parent_path());
                // Queued first: whoever reacts to "crashed" finds the crash recorded.
                if (analytics) analytics->log("profile_crash", json{{"profile_id", id}});
                emit_status(app, id, ProfileState::Crashed);
            }
        };
        co_await desktop::spawn_blocking(std::move(pass));
    }
}

}  // namespace

// Asks the engine for its cookies and replaces the file whole. Each failure goes through
// save_abandoned before the file is replaced, so the caller gets a cause it can store in the mark.
// The id serves only the log.
desktop::Task<Result<void>> save_cookies(std::string ws_url, fs::path cookies_path, std::int64_t id) {
    std::string method = "Storage.getCookies";
    auto reply = co_await cdp::cdp_command(std::move(ws_url), std::move(method), json::object());
    if (!reply) co_return save_abandoned(id, reply.error().text());
    // A reply without the list says nothing about the cookies: the saved ones stay.
    auto found = reply->value.find("cookies");
    if (found == reply->value.end() || !found->is_array())
        co_return save_abandoned(id, "the reply holds no cookie list");
    base::json::Tree cookies(std::move(*found));
    // Taken now, because the tree is moved into the closure below.
    const auto count = cookies.value.size();
    auto write = [path = std::move(cookies_path), cookies = std::move(cookies)]() -> Result<void> {
        std::string text;
        // dump throws on a string that is not valid UTF-8. Turned into an error, it ends like a
        // failed write, and atomic_write is not reached.
        try {
            text = cookies.value.dump(2);
        } catch (const json::exception& e) {
            return fail(AppError::json(e.what()));
        }
        return paths::atomic_write(path, text, 0600);
    };
    auto written = co_await desktop::spawn_blocking(std::move(write));
    if (!written) co_return save_abandoned(id, written.error().text());
    LOG_INFO(TARGET, "cookies saved", {"profile", id}, {"n", count});
    co_return Result<void>{};
}

// Passes a copy of this object, which shares the registry, so the task does not depend on the
// caller's Supervisor staying alive.
desktop::Task<Result<void>> Supervisor::stop(desktop::AppHandle app, std::int64_t id) const {
    return run_reserved_stop(*this, std::move(app), id);
}

// Only the id is read from the reservation. The caller must keep `held` alive until the task has
// ended, or another operation could take the id halfway.
desktop::Task<Result<void>> Supervisor::stop(desktop::AppHandle app, const Reservation& held) const {
    return run_stop(*this, std::move(app), held.id());
}

desktop::Task<void> Supervisor::stop_all(desktop::AppHandle app) const { return run_stop_all(*this, std::move(app)); }

desktop::Task<void> Supervisor::spawn_monitor(desktop::AppHandle app) const { return run_monitor(*this, std::move(app)); }

}  // namespace supervisor
