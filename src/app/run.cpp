#include "app/run.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "analytics/handle.hpp"
#include "app/assets.hpp"
#include "base/env.hpp"
#include "command_catalogue/catalogue.hpp"
#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/loopback.hpp"
#include "desktop/window.hpp"
#include "logging/log.hpp"
#include "store/store.hpp"

namespace app {

namespace {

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
    return std::string(kind) + "(" + nlohmann::json(cause).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ")";
}

[[noreturn]] void fail_start(std::string_view what, const AppError& error) {
    logging::fatal(std::string(what) + ": " + diagnostic(error));
}

// Serves the interface to a browser on this machine instead of opening the
// window; the main thread then only waits, as it would in the event loop.
[[noreturn]] void serve_loopback(const desktop::AppHandle& app, std::shared_ptr<const desktop::AssetTable> assets,
                                 const std::string& address) {
    auto port = desktop::parse_loopback_address(address);
    if (!port) fail_start("invalid DURADAVUZIDA_SERVE_UI", port.error());
    auto front = desktop::LoopbackFrontEnd::start(app, commands::invoke_handler, std::move(assets), *port);
    if (!front) fail_start("failed to serve the interface", front.error());
    std::printf("DuradAvuzida interface: %s\n", front->url().c_str());
    std::fflush(stdout);
    for (;;) ::pause();
}

}  // namespace

int run() {
    // The typed catalogue of commands and events; only its event part outlives start-up.
    auto catalogue = command_catalogue::build();

    auto store = store::Store::open();
    if (!store) fail_start("failed to open profile store", store.error());

    desktop::AppHandle app;
    app.manage(*store);
    app.manage(analytics::AnalyticsHandle(*store));
    // Typed events resolve their names from here; mounted before any page can call.
    app.manage(std::move(catalogue.events));

    auto assets = std::make_shared<const desktop::AssetTable>(interface_assets());
    if (auto address = base::env_var("DURADAVUZIDA_SERVE_UI")) serve_loopback(app, std::move(assets), *address);

    auto status = desktop::run_window(app, commands::invoke_handler, std::move(assets), desktop::WindowSettings{});
    if (!status) fail_start("error while running the application", status.error());
    return *status;
}

}  // namespace app
