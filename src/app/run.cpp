#include "app/run.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "agent_api/link.hpp"
#include "agent_api/server.hpp"
#include "analytics/app_start.hpp"
#include "analytics/handle.hpp"
#include "analytics/upload.hpp"
#include "app/assets.hpp"
#include "app/context.hpp"
#include "app/instance_lock.hpp"
#include "app/log_targets.hpp"
#include "app/shutdown.hpp"
#include "app/tidy.hpp"
#include "base/env.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/dispatch.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/event_loop.hpp"
#include "desktop/ipc.hpp"
#include "desktop/loopback.hpp"
#include "desktop/plugins.hpp"
#include "desktop/runtime.hpp"
#include "desktop/window.hpp"
#include "engine/display.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "mcp/auto_setup.hpp"
#include "mcp/hub.hpp"
#include "settings/config.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"
#include "updater/install.hpp"
#include "updater/plugin.hpp"

namespace app {

namespace {

constexpr auto TARGET = log_targets::APP;
// A restarting copy may still be shutting down when the new one starts.
constexpr auto LOCK_WAIT = std::chrono::seconds(5);

// The error's diagnostic form: its kind and its cause.
std::string diagnostic(const AppError& error) {
    const char* kind = "Other";
    switch (error.kind()) {
        case AppError::Kind::Msg: kind = "Msg"; break;
        case AppError::Kind::NotFound: kind = "NotFound"; break;
        case AppError::Kind::Db: kind = "Db"; break;
        case AppError::Kind::Io: kind = "Io"; break;
        case AppError::Kind::Json: kind = "Json"; break;
        case AppError::Kind::Other: break;
    }
    const auto& cause = error.kind() == AppError::Kind::Other ? error.text() : error.payload();
    return std::string(kind) + "(" + base::json::dump(nlohmann::json(cause)) + ")";
}

[[noreturn]] void fail_start(std::string_view what, const AppError& error) {
    logging::fatal(std::string(what) + ": " + diagnostic(error));
}

std::shared_ptr<const desktop::Plugins> plugins() {
    auto table = std::make_shared<desktop::Plugins>();
    desktop::add_opener_plugin(*table);
    desktop::add_dialog_plugin(*table);
    desktop::add_process_plugin(*table);
    desktop::add_app_plugin(*table);
    updater::add_updater_plugin(*table);
    return table;
}

// The agent API's server, ended at quit before the profiles are stopped: an
// agent must not start a profile while the quit stops them. Set and ended on
// the main thread.
desktop::TaskHandle agent_server;

// The one-time wiring that needs the running application; the other
// background work it starts runs until the process ends.
void setup_hook(const desktop::AppHandle& app, catalogue::EventRegistry events) {
    app.manage(std::move(events));

    if (auto screen = engine::display::ScreenInfo::detect(app)) {
        LOG_INFO(TARGET, "primary display detected", {"w", screen->width}, {"h", screen->height},
                 {"scale", screen->scale_factor}, {"taskbar", screen->taskbar_height});
        app.manage(*screen);
    } else {
        LOG_WARN(TARGET, "primary display detection failed; using engine seed screen");
    }

    (void)desktop::spawn(app.state<supervisor::Supervisor>().spawn_monitor(app));
    (void)analytics::spawn_app_start(app);
    (void)analytics::spawn_monitor(app);
    agent_server = desktop::spawn(mcp::api::serve(app));

    try {
        std::thread([store = app.state<store::Store>()] { mcp::auto_setup(store); }).detach();
    } catch (const std::system_error& e) {
        // Out of threads: end as every other start-up failure does, not with an abort.
        logging::fatal(std::string("failed to spawn the MCP setup thread: ") + e.what());
    }
}

// Serves the interface to a browser on this machine instead of opening the
// window; the main thread then waits for a quit, as it would in the event loop.
int serve_loopback(const desktop::AppHandle& app, const desktop::InvokeHandler& handler, AppContext context,
                   const std::string& address, const std::function<void()>& on_ready) {
    auto port = desktop::parse_loopback_address(address);
    if (!port) fail_start("invalid DURADAVUZIDA_SERVE_UI", port.error());
    on_ready();
    desktop::open_ipc_delivery();
    auto front = desktop::LoopbackFrontEnd::start(app, handler, std::move(context.assets),
                                                  std::move(context.authority), *port);
    if (!front) fail_start("failed to serve the interface", front.error());
    std::printf("DuradAvuzida interface: %s\n", front->url().c_str());
    std::fflush(stdout);
    auto request = desktop::wait_for_quit();
    front->stop();
    return request.code;
}

// A restart replaces this process with a new copy of the executable, which
// finds the lock free. A copy of an updatable installation starts the version
// `current` names: after an update, the new one.
[[noreturn]] void restart(std::optional<InstanceLock>& lock) {
    if (lock) lock->release();
    std::error_code ec;
    const auto running = std::filesystem::canonical("/proc/self/exe", ec);
    std::string self = ec ? std::string("/proc/self/exe") : updater::restart_target(running).string();
    char* argv[] = {self.data(), nullptr};
    // The new copy binds the same ports: no socket of ours may pass into it.
    // Marked, not closed, so a failed execv can still log.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(self.c_str(), argv);
    logging::fatal("failed to restart the application: " + AppError::io_errno(errno).text());
}

}  // namespace

int run() {
    desktop::quit_on_signals();
    desktop::hold_ipc_delivery();

    auto filter = logging::choose_filter(base::env_var(logging::FILTER_ENV), [] { return config::CONFIG->log_filter; });
    auto data_dir = paths::app_data_dir();
    if (data_dir) (void)paths::make_private(*data_dir);
    auto log_writer = logging::init_logging(std::move(filter), data_dir);
    if (!log_writer) fail_start("unable to initialise the rolling log file", log_writer.error());

    std::optional<InstanceLock> lock;
    if (data_dir) {
        auto taken = InstanceLock::acquire(*data_dir, LOCK_WAIT);
        if (!taken) fail_start("cannot lock the data folder", taken.error());
        if (!*taken) logging::fatal("DuradAvuzida is already running on " + data_dir->string());
        lock = std::move(*taken);
    }

    catalogue::TypeCollection types;
    auto events = catalogue::EventRegistry::build(types, commands::event_types());

    auto store = store::Store::open();
    if (!store) fail_start("failed to open profile store", store.error());
    if (data_dir) tidy_data_folder(*data_dir, *store);
    // Before the interface can ask for an update.
    std::error_code unresolved;
    if (auto running = std::filesystem::canonical("/proc/self/exe", unresolved); !unresolved)
        updater::remove_leftovers(running);
    auto supervisor = supervisor::Supervisor::create();
    auto hub = mcp::McpHub::load_or_init(*store);
    if (!hub) fail_start("failed to init MCP hub", hub.error());
    analytics::AnalyticsHandle analytics(*store);

    desktop::AppHandle app;
    app.manage(*store);
    app.manage(supervisor);
    app.manage(std::move(*hub));
    // How launches and stops reach the agent integration.
    app.manage(mcp::api::agent_link(app.state<mcp::McpHub>()));
    app.manage(std::move(analytics));
    auto handler = desktop::with_plugins(plugins(), commands::invoke_handler);
    std::function<void()> on_ready = [app, events = std::move(events)]() mutable {
        setup_hook(app, std::move(events));
    };

    auto context = create_context(interface_assets());
    if (!context) fail_start("unable to create thread with 8MiB stack", context.error());
    int status = 0;
    if (auto address = base::env_var("DURADAVUZIDA_SERVE_UI")) {
        status = serve_loopback(app, handler, std::move(*context), *address, on_ready);
    } else {
        desktop::WindowSettings settings = std::move(context->window);
        settings.on_ready = std::move(on_ready);
        auto ended = desktop::run_window(app, handler, std::move(context->assets), std::move(context->authority),
                                         std::move(settings));
        if (!ended) fail_start("error while running the application", ended.error());
        status = *ended;
    }

    LOG_INFO(TARGET, "application quitting");
    agent_server.abort();  // its open sessions end with it
    stop_profiles_for_quit(app, QUIT_DEADLINE);
    if (*log_writer) (*log_writer)->flush();
    if (desktop::quit_request().value_or(desktop::QuitRequest{}).restart) restart(lock);
    // Background tasks may still be at work: end here, before exit handlers
    // tear down what they use.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace app
