#include "supervisor/launch.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "analytics/handle.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "cdp/client.hpp"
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
#include "engine/extension.hpp"
#include "engine/icon.hpp"
#include "engine/launch.hpp"
#include "engine/shared.hpp"
#include "engine/ua.hpp"
#include "logging/log.hpp"
#include "profile_files/profile_paths.hpp"
#include "settings/config.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/earlier_run.hpp"
#include "supervisor/engine_inputs.hpp"
#include "supervisor/identity.hpp"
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

constexpr auto TARGET = "radivedodere_roz::supervisor";
// How long a launch waits for the injector to prepare the first page.
constexpr std::chrono::milliseconds FIRST_PAGE_LIMIT{5000};

std::string_view engine_text(Backend backend) { return backend == Backend::FpChromium ? "fp_chromium" : "cloak"; }

std::string path_text(const fs::path& p) { return base::to_utf8_lossy(p.string()); }

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

void remove_staged_extension(const fs::path& profile_dir) {
    std::error_code ec;
    fs::remove_all(ProfilePaths::in_folder(profile_dir).extension_dir, ec);
}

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

// The extension folders of this launch; stages the ads extension when the
// agent integration is present and on.
std::vector<fs::path> prepare_extensions(const desktop::AppHandle& app, const store::profile::Profile& profile,
                                         const fs::path& profile_dir, const std::string& connect_token) {
    std::vector<fs::path> folders;
    if (!is_ads_platform(profile.account_platform)) {
        remove_staged_extension(profile_dir);
        return folders;
    }
    const auto* agent = app.try_state<AgentLink>();
    if (agent && agent->switch_on && agent->switch_on()) {
        auto staged = [&]() -> Result<fs::path> {
            auto source = TRY(engine::extension::resolve_ext_dist(app));
            engine::extension::ExtContext ctx{profile.id,
                                              profile.name,
                                              agent->api_base ? agent->api_base() : std::string(),
                                              connect_token,
                                              profile.account_token,
                                              profile.mcp_enabled};
            return engine::extension::stage_for_profile(profile_dir, source, ctx);
        }();
        if (staged) folders.push_back(canonical_or_same(*staged));
        else LOG_WARN(TARGET, "Vorne Ads MCP extension not staged: " + staged.error().text(), {"profile", profile.id});
    } else {
        remove_staged_extension(profile_dir);
    }
    if (auto nimba = engine::extension::resolve_nimba_tools_dist(app))
        folders.push_back(canonical_or_same(*nimba));
    else
        LOG_WARN(TARGET, "NIMBA.TOOLS extension not loaded: " + nimba.error().text(), {"profile", profile.id});
    return folders;
}

void add_extension_flags(std::vector<std::string>& args, const std::vector<fs::path>& folders,
                         const fs::path& user_data_dir, std::int64_t id) {
    if (folders.empty()) return;
    std::string joined;
    std::vector<std::string> ids;
    for (const auto& folder : folders) {
        if (!joined.empty()) joined += ',';
        joined += path_text(folder);
        ids.push_back(engine::extension::unpacked_extension_id(folder));
    }
    args.push_back("--load-extension=" + joined);
    args.push_back("--disable-features=DisableLoadExtensionCommandLineSwitch");
    if (auto pinned = engine::extension::pin_in_profile(user_data_dir, ids); !pinned)
        LOG_WARN(TARGET, "extension pinning failed: " + pinned.error().text(), {"profile", id});
}

// What a launch has started and not yet handed to the registry. Whatever way
// the launch ends before that (a failure, or an abort unwinding the task),
// nothing it started outlives it.
struct LaunchLeftovers {
    LaunchLeftovers(desktop::AppHandle a, std::int64_t profile_id, std::filesystem::path dir)
        : app(std::move(a)), id(profile_id), profile_dir(std::move(dir)) {}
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
            std::error_code ec;
            fs::remove(ProfilePaths::in_folder(profile_dir).agent_config_path, ec);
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

// The engine's DevTools endpoint, polled in short rounds so that an engine
// that exited (a bad flag, a profile held by another engine) fails the wait
// at once instead of after the whole limit.
desktop::Task<Result<std::string>> wait_for_engine_ws(desktop::Child& engine, std::uint16_t port,
                                                      std::chrono::milliseconds limit) {
    constexpr auto ROUND = std::chrono::milliseconds(200);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto ended = engine.try_wait();
        if (ended && *ended) {
            const auto& status = **ended;
            const auto how = status.signal ? fmt::format("signal {}", *status.signal)
                                           : fmt::format("exit code {}", status.code.value_or(-1));
            co_return fail(fmt::format("engine exited ({}) before DevTools answered on port {}", how, port));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto ws = co_await cdp::wait_for_ws(port, std::clamp(left, std::chrono::milliseconds(1), ROUND));
        // Only a time-out is worth another round; the last round's time-out is the answer.
        if (ws || !ws.error().text().starts_with("timed out") || std::chrono::steady_clock::now() >= deadline) {
            if (!ws) {
                auto gone = engine.try_wait();
                if (gone && *gone) continue;
            }
            co_return ws;
        }
    }
}

}  // namespace

std::string make_connect_token() { return base::random_hex(16); }

bool is_ads_platform(const std::optional<std::string>& account_platform) {
    return account_platform && base::iequals_ascii(base::trim(*account_platform), "facebook");
}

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
    Launch(Supervisor registry, desktop::AppHandle a, store::profile::Profile p, std::optional<store::proxy::Proxy> row, ProfilePaths ps,
           store::Store s)
        : self(std::move(registry)),
          app(std::move(a)),
          profile(std::move(p)),
          proxy(std::move(row)),
          paths(std::move(ps)),
          store(std::move(s)),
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

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// The folder, an earlier run's engine out of the way, the exit-IP lookup
// started, and the engine chosen, found and its profile made ready for it.
desktop::Task<Result<void>> prepare(Launch& l) {
    std::error_code ec;
    fs::create_directories(l.paths.user_data_dir, ec);
    if (ec) co_return fail(AppError::io(ec));
    l.started = std::chrono::steady_clock::now();
    // An engine the application left running when it was killed still holds the folder.
    auto earlier_paths = l.paths;
    co_await earlier_run::stop(std::move(earlier_paths), l.profile.id);

    if (l.proxy) l.proxy_config = engine_inputs::proxy_config(*l.proxy);
    l.geo = spawn_geo_task(l.profile, l.proxy_config);

    auto work = [&l] { return prepare_engine_profile(l.app, l.profile, l.paths.user_data_dir, l.analytics); };
    auto prepared = co_await desktop::spawn_blocking(std::move(work));
    l.selection = prepared.selection;
    l.binary = CO_TRY(std::move(prepared.binary));
    co_return Result<void>{};
}

desktop::Task<Result<void>> relay(Launch& l) {
    auto app = l.app;
    auto paths = l.paths;
    auto proxy = l.proxy_config;
    auto set_up = co_await setup_relay(std::move(app), std::move(paths), std::move(proxy));
    auto setup = CO_TRY(std::move(set_up));
    l.leftovers.relay = std::move(setup.relay);
    l.engine_proxy = std::move(setup.proxy);
    l.mcp_proxy_url = std::move(setup.mcp_proxy_url);
    co_return Result<void>{};
}

// Who the engine will be: the exit's identity (recorded on the library
// proxy), its DevTools port, its command line and extensions, and the
// launch's connect token.
desktop::Task<Result<void>> identity(Launch& l) {
    auto geo = std::move(l.geo);
    auto answer = co_await await_geo(std::move(geo), l.profile.id);
    auto identify = [&l, &answer] {
        if (answer && l.proxy) record_proxy_check(l.app, l.store, l.proxy->id, *answer);
        return resolve_identity(l.profile, answer, l.store);
    };
    l.identity = co_await desktop::spawn_blocking(std::move(identify));

    l.port = CO_TRY(engine::launch::free_port());
    const auto* screen = l.app.try_state<engine::display::ScreenInfo>();
    const auto launch_profile = engine_inputs::launch_profile(l.profile);
    engine::backend::LaunchSpec request{screen ? std::optional(*screen) : std::nullopt,
                                        launch_profile,
                                        l.paths.user_data_dir,
                                        opt_view(l.identity.webrtc_ip),
                                        opt_view(l.identity.languages),
                                        opt_view(l.identity.timezone),
                                        l.engine_proxy,
                                        l.port};
    l.args = l.selection.backend == Backend::FpChromium ? engine::backend::fpchromium::build_flags(request)
                                                        : engine::backend::cloak::build_flags(request);
    l.token = make_connect_token();
    auto extensions = [&l] {
        const auto folders = prepare_extensions(l.app, l.profile, l.paths.dir_path, l.token);
        add_extension_flags(l.args, folders, l.paths.user_data_dir, l.profile.id);
    };
    co_await desktop::spawn_blocking(std::move(extensions));
    co_return Result<void>{};
}

desktop::Task<Result<void>> spawn(Launch& l) {
    emit_status(l.app, l.profile.id, ProfileState::Starting);
    l.leftovers.announced = true;
    l.leftovers.engine = CO_TRY(engine::launch::spawn(l.binary, l.args));
    co_return Result<void>{};
}

desktop::Task<Result<void>> connect(Launch& l) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config::CONFIG->cdp_connect());
    auto ws = co_await wait_for_engine_ws(*l.leftovers.engine, l.port, limit);
    l.ws_url = CO_TRY(base::with_context(std::move(ws), "browser failed to start"));
    co_return Result<void>{};
}

// What the profile carries into the engine: its saved cookies, its page
// storage and user agent through the target injector; then the mark of a run.
desktop::Task<Result<void>> seed(Launch& l) {
    const auto id = l.profile.id;
    // After a run that ended without a stop, the engine's own cookies are
    // newer than the saved ones: putting the file back would undo that run.
    auto unsaved = [dir = l.paths.dir_path] { return session::ended_without_stop(dir); };
    const bool skip_cookies = co_await desktop::spawn_blocking(std::move(unsaved));
    if (skip_cookies) {
        LOG_INFO(TARGET, "saved cookies not injected: the last run ended without a stop", {"profile", id});
    } else {
        auto read_cookies = [path = l.paths.cookies_path] { return read_json_array(path); };
        auto saved = co_await desktop::spawn_blocking(std::move(read_cookies));
        auto url = l.ws_url;
        co_await cdp::inject_cookies(std::move(url), std::move(saved), id);
    }

    auto read_origins = [path = l.paths.origins_path] { return read_json_array(path); };
    auto origins = co_await desktop::spawn_blocking(std::move(read_origins));
    std::optional<std::string> storage_script;
    if (!origins.empty()) storage_script = cdp::localstorage_injector_source(origins);
    auto ua = engine::ua::build_override(opt_view(l.profile.user_agent), opt_view(l.identity.languages));
    auto injector = spawn_target_injector(l.ws_url, l.identity.webrtc_ip, std::move(storage_script), std::move(ua), id);
    if (injector) {
        l.leftovers.injector = injector->handle;
        // A page used before its scripts and override are in place shows the engine's own identity.
        const bool prepared = co_await injector->ready->wait(FIRST_PAGE_LIMIT);
        if (!prepared) LOG_WARN(TARGET, "first page not prepared in time", {"profile", id});
    }

    auto mark = [dir = l.paths.dir_path] { return session::mark_running(dir); };
    auto marked = co_await desktop::spawn_blocking(std::move(mark));
    if (!marked) LOG_WARN(TARGET, "session mark not written: " + marked.error().text(), {"profile", id});
    co_return Result<void>{};
}

desktop::Task<Result<void>> register_entry(Launch& l) {
    const auto id = l.profile.id;
    Running entry;
    entry.child = std::move(*l.leftovers.engine);
    entry.relay = std::move(l.leftovers.relay);
    entry.injector = l.leftovers.injector;
    entry.cookies_path = l.paths.cookies_path;
    entry.mcp_proxy_url = l.mcp_proxy_url;
    entry.connect_token = l.token;
    entry.started_at = store::unix_now();
    entry.port = l.port;
    // The reservation keeps every other writer away, so the insertion cannot meet an entry.
    (void)l.self.insert(id, entry);
    l.leftovers.engine.reset();
    l.leftovers.relay.reset();
    l.leftovers.handed_over = true;
    emit_status(l.app, id, ProfileState::Running);
    co_return Result<void>{};
}

// The one report of a launch's outcome to analytics. A failure undoes what
// was started first, so the idle state comes before its report.
void report(Launch& l, const std::optional<Step>& failed_at) {
    const auto id = l.profile.id;
    if (failed_at) {
        l.leftovers.clean_up();
        const auto stage = analytics_stage(*failed_at);
        if (stage && l.analytics) l.analytics->log("profile_start", failed_start(id, *stage, l.selection));
        return;
    }
    if (!l.analytics) return;
    const auto elapsed = std::chrono::steady_clock::now() - l.started;
    l.analytics->log("profile_start",
                     json{{"ok", true},
                          {"profile_id", id},
                          {"has_proxy", l.proxy.has_value()},
                          {"proxy_scheme", l.proxy ? json(l.proxy->scheme) : json(nullptr)},
                          {"webrtc_mode", l.profile.webrtc_mode},
                          {"engine", engine_text(l.selection.backend)},
                          {"engine_source", engine::backend::source_text(l.selection.source)},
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

    Launch l(self, std::move(app), std::move(profile), std::move(proxy), std::move(paths), std::move(store));
    for (const auto& s : STEPS) {
        auto done = co_await s.run(l);
        if (!done) {
            report(l, s.step);
            co_return done;
        }
    }
    report(l, std::nullopt);
    co_return Result<void>{};
}

}  // namespace

desktop::Task<Result<void>> Supervisor::start(desktop::AppHandle app, store::profile::Profile profile,
                                              std::optional<store::proxy::Proxy> proxy, ProfilePaths paths,
                                              store::Store store) const {
    return run_start(*this, std::move(app), std::move(profile), std::move(proxy), std::move(paths), std::move(store));
}

}  // namespace supervisor
