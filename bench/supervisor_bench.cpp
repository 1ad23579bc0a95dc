// Profile start benchmark: `Supervisor::start` of a profile with its own
// locale and timezone and WebRTC off (no geo lookup), until "running", against
// bare Chromium started with the same wrapper until "/json/version" answers
// through the same `cdp::wait_for_ws`; alternating in one run, both on warm
// user-data folders. Then the peak resident memory of this process while ten
// profiles run.
//
// --short: two starts of each and two running profiles (CI keeps it working).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/handle.hpp"
#include "base/build_info.hpp"
#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "cdp/client.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "desktop/runtime.hpp"
#include "engine/launch.hpp"
#include "running_profiles.hpp"
#include "store/store.hpp"
#include "supervisor/supervisor.hpp"

namespace {

using namespace bench;

// When the last launch announced "starting", just before it spawned the engine.
std::chrono::steady_clock::time_point g_spawned_at;

struct Bench : RunningProfiles {
    Bench() {
        app.listen("profile-status", [](const nlohmann::ordered_json& payload) {
            if (payload["state"] == "starting") g_spawned_at = std::chrono::steady_clock::now();
        });
    }
};

Bench& bench_app() {
    static Bench b;
    return b;
}

// Bare Chromium on its own warm folder, until the discovery document names its endpoint.
void bare_start(const fs::path& user_data_dir) {
    const auto port = must(engine::launch::free_port(), "port");
    std::vector<std::string> args = {"--user-data-dir=" + user_data_dir.string(),
                                     "--remote-debugging-port=" + std::to_string(port), "about:blank"};
    std::optional<desktop::Child> child;
    timed("bare", [&] {
        child = must(desktop::Child::spawn(chromium_wrapper(), args, desktop::SpawnOptions::discard_output()), "spawn");
        must(desktop::block_on(cdp::wait_for_ws(port, std::chrono::seconds(60))), "bare DevTools");
    });
    (void)child->kill_and_wait();
}

void BM_StartAgainstBareChromium(benchmark::State& state) {
    auto& b = bench_app();
    const auto id = b.profile("bench");
    const auto bare_dir = folder() / "bare-profile";
    // Both folders warm before anything is measured.
    b.start(id);
    b.stop(id);
    bare_start(bare_dir);
    g_samples.clear();
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        timed("profile", [&] { b.start(id); });
        g_samples["before spawn"].push_back(std::chrono::duration<double, std::milli>(g_spawned_at - begun).count());
        b.stop(id);
        bare_start(bare_dir);
    }
}

long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

long g_rss_running = 0, g_peak = 0;
int g_running = 0;

void BM_TenRunning(benchmark::State& state) {
    auto& b = bench_app();
    const int n = g_short ? 2 : 10;
    for (auto _ : state) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < n; ++i) ids.push_back(b.profile("many " + std::to_string(i)));
        for (auto id : ids) b.start(id);
        g_running = static_cast<int>(b.sup.running_info().size());
        g_rss_running = status_kib("VmRSS");
        g_peak = status_kib("VmHWM");
        desktop::block_on(b.sup.stop_all(b.app));
    }
}

void report() {
    const auto profile = median_of("profile");
    const auto bare = median_of("bare");
    std::printf("\nstart to running (median of %zu): profile %.0f ms, bare Chromium to /json/version %.0f ms "
                "(median of %zu), ratio %.2f (target <= 1.2)\n",
                g_samples["profile"].size(), profile, bare, g_samples["bare"].size(), bare > 0 ? profile / bare : 0.0);
    std::printf("of which before the engine is spawned (median): %.0f ms\n", median_of("before spawn"));
    std::printf("resident memory of this process with %d profiles running: %.1f MiB (peak so far %.1f MiB)\n",
                g_running, g_rss_running / 1024.0, g_peak / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    if (!chromium_ready()) return 0;
    const int rounds = g_short ? 2 : 7;
    benchmark::RegisterBenchmark("profile_start/alternating_with_bare_chromium", BM_StartAgainstBareChromium)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(rounds);
    benchmark::RegisterBenchmark("profile_start/ten_running", BM_TenRunning)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
