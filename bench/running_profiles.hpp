#pragma once

// Profiles running as the application runs them, for the benchmarks that
// measure them: the store, the events, analytics and the registry set up in
// the run's folder, and the engine the tests' headless Chromium wrapper.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "analytics/handle.hpp"
#include "base/build_info.hpp"
#include "bench_support.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace bench {

inline fs::path chromium_wrapper() {
    return fs::path(base::build::source_dir()) / "tests" / "support" / "chromium-headless";
}

// Whether Debian's Chromium is there (when not, says that nothing is measured).
// The application's data (profiles, their engine folders) stays in the run's folder.
inline bool chromium_ready() {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
        std::printf("Debian's chromium is not installed: nothing measured\n");
        return false;
    }
    fs::create_directories(folder() / "data");
    ::setenv("XDG_DATA_HOME", (folder() / "data").c_str(), 1);
    return true;
}

struct RunningProfiles {
    store::Store store =
        must(store::Store::open_at(folder() / "bench.db",
                                   "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
             "open");
    desktop::AppHandle app;
    supervisor::Supervisor sup;

    RunningProfiles() {
        ::setenv("CLOAKBROWSER_BINARY_PATH", chromium_wrapper().c_str(), 1);
        catalogue::TypeCollection types;
        app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
        app.manage(store);
        app.manage(analytics::AnalyticsHandle(store));
        app.manage(sup);
    }

    // A profile with its own locale and timezone and WebRTC off (no geo lookup).
    std::int64_t profile(const std::string& name, std::optional<std::string> user_agent = std::nullopt) {
        store::profile::ProfileInput in;
        in.name = name;
        in.locale = "en-US";
        in.timezone = "Europe/Berlin";
        in.webrtc_mode = "disabled";
        in.user_agent = std::move(user_agent);
        return must(store.create(in), "create").id;
    }

    void start(std::int64_t id) {
        auto p = must(store.get(id), "get");
        auto paths = must(ProfilePaths::for_id(id), "paths");
        must(desktop::block_on(sup.start(app, std::move(p), std::nullopt, std::move(paths), store)), "start");
    }
    void stop(std::int64_t id) { must(desktop::block_on(sup.stop(app, id)), "stop"); }

    // The DevTools port of a running profile; 0 when it is not running.
    std::uint16_t port(std::int64_t id) const {
        for (const auto& r : sup.running_info())
            if (r.id == id) return r.port;
        return 0;
    }
};

}  // namespace bench
