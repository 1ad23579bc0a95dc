#include "supervisor/launch.hpp"

#include <chrono>
#include <vector>

#include "analytics/handle.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "cdp/cookies.hpp"
#include "cdp/injector.hpp"
#include "cdp/page_scripts.hpp"
#include "desktop/runtime.hpp"
#include "engine/backend.hpp"
#include "engine/backend/cloak.hpp"
#include "engine/backend/fpchromium.hpp"
#include "engine/binary.hpp"
#include "engine/display.hpp"
#include "engine/downgrade.hpp"
#include "engine/icon.hpp"
#include "engine/launch.hpp"
#include "engine/shared.hpp"
#include "engine/ua.hpp"
#include "logging/log.hpp"
#include "profile_files/profile_paths.hpp"
#include "settings/config.hpp"
#include "supervisor/earlier_run.hpp"
#include "supervisor/engine_inputs.hpp"
#include "supervisor/identity.hpp"
#include "supervisor/launch_extensions.hpp"
#include "supervisor/launch_wait.hpp"
#include "supervisor/log_targets.hpp"
#include "supervisor/relay.hpp"
#include "supervisor/saved_files.hpp"
#include "supervisor/session.hpp"
#include "supervisor/status.hpp"
#include "supervisor/supervisor.hpp"

namespace supervisor {

namespace {

namespace fs = std::filesystem;
using engine::backend::Backend;
using nlohmann::json;

constexpr auto TARGET = log_targets::SUPERVISOR;
// How long a launch waits for the injector to prepare the first page.
constexpr std::chrono::milliseconds FIRST_PAGE_LIMIT{5000};

std::string_view engine_text(Backend backend) { return backend == Backend::FpChromium ? "fp_chromium" : "cloak"; }

// What the preparation on the blocking pool hands back.
struct Prepared {
    engine::backend::Selection selection{};
    Result<fs::path> binary = fail("not looked up");
};

Prepared prepare_engine_profile(const desktop::AppHandle& app, const store::profile::Profile& profile,
                                const fs::path& user_data_dir, const analytics::AnalyticsHandle* analytics) {
    const auto id = profile.id;
    if (auto applied = engine::shared::apply_to_profile(user_data_dir, profile.name, app); !applied)
        LOG_WARN(TARGET, "shared bookmarks not applied: " + applied.error().text(), {"profile", id});

    Prepared out;
    out.selection = engine::backend::selection();
    out.binary = engine::binary::require_binary(out.selection.backend);
    if (!out.binary) return out;

    const auto version = engine::binary::version_from_path(out.selection.backend, *out.binary);
    if (!version) {
        LOG_DEBUG(TARGET, "engine version not readable from the binary path; rollback guard skipped", {"profile", id});
    } else if (auto report = engine::downgrade::guard(user_data_dir, *version)) {
        std::string moved = "[";
        for (const auto& name : report->moved) moved += (moved.size() > 1 ? ", \"" : "\"") + name + "\"";
        moved += "]";
        LOG_WARN(TARGET, "engine downgrade: too-new autofill stores moved aside", {"profile", id},
                 {"from", report->from_version}, {"to", report->to_major}, {"moved", moved});
        if (analytics)
            analytics->log("engine_downgrade", json{{"profile_id", id},
                                                    {"engine", engine_text(out.selection.backend)},
                                                    {"from_major", report->from_major},
                                                    {"to_major", report->to_major},
                                                    {"moved", report->moved.size()}});
    }
    engine::icon::ensure_chrome_icon(app, *out.binary);
    return out;
}

// What a launch has started and not yet handed to the registry. Whatever way
// the launch ends before that (a failure, or an abort unwinding the task),
// nothing it started outlives it.
struct LaunchLeftovers {
    LaunchLeftovers(desktop::AppHandle handle, std::int64_t profile_id, std::filesystem::path dir)
        : app(std::move(handle)), id(profile_id), profile_dir(std::move(dir)) {}
    LaunchLeftovers(const LaunchLeftovers&) = delete;
    LaunchLeftovers& operator=(const LaunchLeftovers&) = delete;

    desktop::AppHandle app;
    std::int64_t id = 0;
    std::filesystem::path profile_dir;
    std::optional<desktop::Child> relay;
    std::optional<desktop::Child> engine;
    std::optional<desktop::TaskHandle> injector;
    bool announced = false;  // "starting" was emitted
    bool handed_over = false;

    void clean_up() {
        if (handed_over) return;
        handed_over = true;
        if (injector) injector->abort();
        // SIGKILL cannot be delayed: reaping takes only the system's tear-down.
        if (engine) (void)engine->kill_and_wait();
        kill_relay(relay);
        if (announced) {
            // The staged extension's configuration holds the tokens of a launch that never ran.
            base::remove_quietly(ProfilePaths::in_folder(profile_dir).agent_config_path);
            emit_status(app, id, ProfileState::Idle);
        }
    }
    ~LaunchLeftovers() { clean_up(); }
};

json failed_start(std::int64_t id, std::string_view stage, const engine::backend::Selection& selection) {
    return json{{"ok", false},
                {"stage", stage},
                {"profile_id", id},
                {"engine", engine_text(selection.backend)},
                {"engine_source", engine::backend::source_text(selection.source)}};
}

desktop::Task<void> run_injector(std::string ws_url, std::optional<std::string> webrtc, std::optional<std::string> storage,
                                 std::optional<json> ua, std::int64_t profile_id,
                                 std::shared_ptr<cdp::FirstPageReady> ready) {
    auto ended = co_await cdp::run_target_injector(std::move(ws_url), std::move(webrtc), std::move(storage), std::move(ua),
                                                   std::move(ready));
    if (!ended) LOG_WARN(TARGET, "target injector ended: " + ended.error().text(), {"profile", profile_id});
}

}  // namespace

std::string make_connect_token() { return base::random_hex(16); }

std::optional<InjectorTask> spawn_target_injector(std::string ws_url, std::optional<std::string> webrtc_ip,
                                                  std::optional<std::string> localstorage_script,
                                                  std::optional<json> ua_override, std::int64_t profile_id) {
    std::optional<std::string> webrtc;
    if (webrtc_ip && !webrtc_ip->empty()) webrtc = cdp::webrtc_injector_source(*webrtc_ip);
    if (!webrtc && !localstorage_script && !ua_override) return std::nullopt;
    auto ready = std::make_shared<cdp::FirstPageReady>();
    auto handle = desktop::spawn(run_injector(std::move(ws_url), std::move(webrtc), std::move(localstorage_script),
                                              std::move(ua_override), profile_id, ready));
    return InjectorTask{std::move(handle), std::move(ready)};
}

namespace {

// The steps of a launch, in their order.
enum class Step { Prepare, Relay, Identity, Spawn, Connect, Seed, Register };

// The stage a failed launch reports to analytics: only the engine's own start
// and its DevTools endpoint have one; earlier failures are the reply alone.
std::optional<std::string_view> analytics_stage(Step step) {
    if (step == Step::Spawn) return "spawn";
    if (step == Step::Connect) return "cdp";
    return std::nullopt;
}

// One launch in the making: its inputs and what each step hands to the next.
struct Launch {
    Launch(Supervisor registry, desktop::AppHandle handle, store::profile::Profile stored,
           std::optional<store::proxy::Proxy> row, ProfilePaths folder, store::Store database)
        : self(std::move(registry)),
          app(std::move(handle)),
          profile(std::move(stored)),
          proxy(std::move(row)),
          paths(std::move(folder)),
          store(std::move(database)),
          analytics(app.try_state<analytics::AnalyticsHandle>()),
          leftovers(app, profile.id, paths.dir_path) {}

    Supervisor self;
    desktop::AppHandle app;
    store::profile::Profile profile;
    std::optional<store::proxy::Proxy> proxy;
    ProfilePaths paths;
    store::Store store;
    const analytics::AnalyticsHandle* analytics;

    // prepare
    std::chrono::steady_clock::time_point started;
    std::optional<engine::proxy::ProxyConfig> proxy_config;
    std::optional<GeoTask> geo;
    engine::backend::Selection selection{};
    fs::path binary;
    // relay: what the engine connects through and what the agent integration is told
    std::optional<engine::proxy::ProxyConfig> engine_proxy;
    std::optional<std::string> mcp_proxy_url;
    // identity
    ResolvedIdentity identity;
    std::uint16_t port = 0;
    std::vector<std::string> args;
    std::string token;
    // connect
    std::string ws_url;

    LaunchLeftovers leftovers;
};

std::optional<std::string_view> opt_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The folder, an earlier run's engine out of the way, the exit-IP lookup
// started, and the engine chosen, found and its profile made ready for it.
desktop::Task<Result<void>> prepare(Launch& launch) {
    CO_TRY(base::create_dirs(launch.paths.user_data_dir));
    launch.started = std::chrono::steady_clock::now();
    // An engine the application left running when it was killed still holds the folder.
    auto earlier_paths = launch.paths;
    co_await earlier_run::stop(std::move(earlier_paths), launch.profile.id);

    if (launch.proxy) launch.proxy_config = engine_inputs::proxy_config(*launch.proxy);
    launch.geo = spawn_geo_task(launch.profile, launch.proxy_config);

    auto work = [&launch] {
        return prepare_engine_profile(launch.app, launch.profile, launch.paths.user_data_dir, launch.analytics);
    };
    auto prepared = co_await desktop::spawn_blocking(std::move(work));
    launch.selection = prepared.selection;
    launch.binary = CO_TRY(std::move(prepared.binary));
    co_return Result<void>{};
}

desktop::Task<Result<void>> relay(Launch& launch) {
    auto app = launch.app;
    auto paths = launch.paths;
    auto proxy = launch.proxy_config;
    auto set_up = co_await setup_relay(std::move(app), std::move(paths), std::move(proxy));
    auto setup = CO_TRY(std::move(set_up));
    launch.leftovers.relay = std::move(setup.relay);
    launch.engine_proxy = std::move(setup.proxy);
    launch.mcp_proxy_url = std::move(setup.mcp_proxy_url);
    co_return Result<void>{};
}

// Who the engine will be: the exit's identity (recorded on the library
// proxy), its DevTools port, its command line and extensions, and the
// launch's connect token.
desktop::Task<Result<void>> identity(Launch& launch) {
    auto geo = std::move(launch.geo);
    auto answer = co_await await_geo(std::move(geo), launch.profile.id);
    auto identify = [&launch, &answer] {
        if (answer && launch.proxy) record_proxy_check(launch.app, launch.store, *launch.proxy, *answer);
        const auto secret =
            launch.proxy ? base::credentials_of(launch.proxy->username, launch.proxy->password) : base::Credentials{};
        return resolve_identity(launch.profile, answer, launch.store, secret);
    };
    launch.identity = co_await desktop::spawn_blocking(std::move(identify));

    launch.port = CO_TRY(engine::launch::free_port());
    const auto* screen = launch.app.try_state<engine::display::ScreenInfo>();
    const auto launch_profile = engine_inputs::launch_profile(launch.profile);
    engine::backend::LaunchSpec request{screen ? std::optional(*screen) : std::nullopt,
                                        launch_profile,
                                        launch.paths.user_data_dir,
                                        opt_view(launch.identity.webrtc_ip),
                                        opt_view(launch.identity.languages),
                                        opt_view(launch.identity.timezone),
                                        launch.engine_proxy,
                                        launch.port};
    launch.args = launch.selection.backend == Backend::FpChromium ? engine::backend::fpchromium::build_flags(request)
                                                        : engine::backend::cloak::build_flags(request);
    launch.token = make_connect_token();
    auto extensions = [&launch] {
        const auto folders = prepare_extensions(launch.app, launch.profile, launch.paths.dir_path, launch.token);
        std::vector<std::string> disabled;
        add_extension_flags(launch.args, folders, launch.paths.user_data_dir, launch.profile.id, disabled);
        // A sandboxed frame the engine puts in a process of its own sends its first
        // requests before the injector can prepare it: with the engine's own identity.
        if (engine::ua::build_override(opt_view(launch.profile.user_agent), std::nullopt))
            disabled.emplace_back("IsolateSandboxedIframes");
        add_disabled_features(launch.args, disabled);
    };
    co_await desktop::spawn_blocking(std::move(extensions));
    co_return Result<void>{};
}

desktop::Task<Result<void>> spawn(Launch& launch) {
    emit_status(launch.app, launch.profile.id, ProfileState::Starting);
    launch.leftovers.announced = true;
    launch.leftovers.engine = CO_TRY(engine::launch::spawn(launch.binary, launch.args));
    co_return Result<void>{};
}

desktop::Task<Result<void>> connect(Launch& launch) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->cdp_connect());
    auto ws = co_await wait_for_engine_ws(*launch.leftovers.engine, launch.port, limit);
    launch.ws_url = CO_TRY(base::with_context(std::move(ws), "browser failed to start"));
    co_return Result<void>{};
}

// What the profile carries into the engine: its saved cookies, its page
// storage and user agent through the target injector; then the mark of a run.
desktop::Task<Result<void>> seed(Launch& launch) {
    const auto id = launch.profile.id;
    // After a run that ended without a stop, the engine's own cookies are
    // newer than the saved ones: putting the file back would undo that run.
    auto unsaved = [dir = launch.paths.dir_path] { return session::unsaved_cause(dir); };
    const auto skip_cookies = co_await desktop::spawn_blocking(std::move(unsaved));
    if (skip_cookies && skip_cookies->empty()) {
        LOG_INFO(TARGET, "saved cookies not injected: the last run ended without a stop", {"profile", id});
    } else if (skip_cookies) {
        LOG_INFO(TARGET, "saved cookies not injected: the last stop could not save the engine's cookies",
                 {"profile", id}, {"cause", *skip_cookies});
    } else {
        auto read_cookies = [path = launch.paths.cookies_path] { return read_json_array(path); };
        auto saved = co_await desktop::spawn_blocking(std::move(read_cookies));
        auto url = launch.ws_url;
        co_await cdp::inject_cookies(std::move(url), std::move(saved), id);
    }

    auto read_origins = [path = launch.paths.origins_path] { return read_json_array(path); };
    auto origins = co_await desktop::spawn_blocking(std::move(read_origins));
    std::optional<std::string> storage_script;
    if (!origins.value.empty()) storage_script = cdp::localstorage_injector_source(origins.value);
    auto ua = engine::ua::build_override(opt_view(launch.profile.user_agent), opt_view(launch.identity.languages));
    auto injector =
        spawn_target_injector(launch.ws_url, launch.identity.webrtc_ip, std::move(storage_script), std::move(ua), id);
    if (injector) {
        launch.leftovers.injector = injector->handle;
        // A page used before its scripts and override are in place shows the engine's own identity.
        const bool prepared = co_await injector->ready->wait(FIRST_PAGE_LIMIT);
        if (!prepared) LOG_WARN(TARGET, "first page not prepared in time", {"profile", id});
    }

    auto mark = [dir = launch.paths.dir_path] { return session::mark_running(dir); };
    auto marked = co_await desktop::spawn_blocking(std::move(mark));
    if (!marked) LOG_WARN(TARGET, "session mark not written: " + marked.error().text(), {"profile", id});
    co_return Result<void>{};
}

desktop::Task<Result<void>> register_entry(Launch& launch) {
    const auto id = launch.profile.id;
    Running entry;
    entry.child = std::move(*launch.leftovers.engine);
    entry.relay = std::move(launch.leftovers.relay);
    entry.injector = launch.leftovers.injector;
    entry.cookies_path = launch.paths.cookies_path;
    entry.mcp_proxy_url = launch.mcp_proxy_url;
    entry.connect_token = launch.token;
    entry.started_at = store::unix_now();
    entry.port = launch.port;
    // The reservation keeps every other writer away, so the insertion cannot meet an entry.
    (void)launch.self.insert(id, entry);
    launch.leftovers.engine.reset();
    launch.leftovers.relay.reset();
    launch.leftovers.handed_over = true;
    emit_status(launch.app, id, ProfileState::Running);
    co_return Result<void>{};
}

// The one report of a launch's outcome to analytics. A failure undoes what
// was started first, so the idle state comes before its report.
void report(Launch& launch, const std::optional<Step>& failed_at) {
    const auto id = launch.profile.id;
    if (failed_at) {
        launch.leftovers.clean_up();
        const auto stage = analytics_stage(*failed_at);
        if (stage && launch.analytics)
            launch.analytics->log("profile_start", failed_start(id, *stage, launch.selection));
        return;
    }
    if (!launch.analytics) return;
    const auto elapsed = std::chrono::steady_clock::now() - launch.started;
    launch.analytics->log("profile_start",
                     json{{"ok", true},
                          {"profile_id", id},
                          {"has_proxy", launch.proxy.has_value()},
                          {"proxy_scheme", launch.proxy ? json(launch.proxy->scheme) : json(nullptr)},
                          {"webrtc_mode", launch.profile.webrtc_mode},
                          {"engine", engine_text(launch.selection.backend)},
                          {"engine_source", engine::backend::source_text(launch.selection.source)},
                          {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}});
}

struct StepBody {
    Step step;
    desktop::Task<Result<void>> (*run)(Launch&);
};
constexpr StepBody STEPS[] = {
    {Step::Prepare, prepare}, {Step::Relay, relay}, {Step::Identity, identity},       {Step::Spawn, spawn},
    {Step::Connect, connect}, {Step::Seed, seed},   {Step::Register, register_entry},
};

// A free coroutine with its own copy of the registry handle: the task never
// depends on the object it was called on.
desktop::Task<Result<void>> run_start(Supervisor self, desktop::AppHandle app, store::profile::Profile profile,
                                      std::optional<store::proxy::Proxy> proxy, ProfilePaths paths, store::Store store) {
    const auto id = profile.id;
    // From here to the end the id is ours: no second start, stop or delete
    // of this profile overlaps this one.
    auto reservation = self.reserve(id);
    if (self.is_running(id)) co_return fail(std::string(ALREADY_RUNNING));
    if (!reservation) co_return std::unexpected(std::move(reservation).error());

    Launch launch(self, std::move(app), std::move(profile), std::move(proxy), std::move(paths), std::move(store));
    for (const auto& step : STEPS) {
        auto done = co_await step.run(launch);
        if (!done) {
            report(launch, step.step);
            co_return done;
        }
    }
    report(launch, std::nullopt);
    co_return Result<void>{};
}

}  // namespace

desktop::Task<Result<void>> Supervisor::start(desktop::AppHandle app, store::profile::Profile profile,
                                              std::optional<store::proxy::Proxy> proxy, ProfilePaths paths,
                                              store::Store store) const {
    return run_start(*this, std::move(app), std::move(profile), std::move(proxy), std::move(paths), std::move(store));
}

}  // namespace supervisor
