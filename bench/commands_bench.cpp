// Command benchmarks: `profiles_list` through the invoke handler on a store of
// 10,000 profiles, with its reply serialised, against `Store::list` alone on
// the same store, printed with their ratio.
//
// --short: a quick run for CI (fewer iterations, same checks of the code paths).

#include <cstdio>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bench_support.hpp"
#include "filled_profile.hpp"
#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "store/store.hpp"

namespace {

using namespace bench;

// Measures what the command layer and its JSON reply add to reading the profile list from the
// store. filled_store() builds the store once and app() hands that store to the handler, so both
// benchmarks read the same rows. Their run times are collected by name, and report() compares the
// medians once the benchmarks are done.
const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::size_t PROFILES = 10000;

// Profiles with the optional texts filled, so the reply carries what a real list does.
store::Store& filled_store() {
    static store::Store store = [] {
        auto s = must(store::Store::open_at(folder() / "ten-thousand.db", KEY), "open");
        std::vector<store::profile::ProfileInput> inputs;
        inputs.reserve(PROFILES);
        for (std::size_t i = 0; i < PROFILES; ++i) {
            auto& in = inputs.emplace_back(filled_profile(i));
            in.tag_ids = {1, 2};
        }
        must(s.create_many(inputs), "create_many");
        return s;
    }();
    return store;
}

desktop::AppHandle& app() {
    static desktop::AppHandle handle = [] {
        desktop::AppHandle a;
        // Passed without a move, because BM_StoreList goes on reading through the static store
        // itself.
        a.manage(filled_store());
        return a;
    }();
    return handle;
}

void BM_StoreList(benchmark::State& state) {
    // Fetched before the loop, so filling the store on the first call is not timed.
    auto& store = filled_store();
    for (auto _ : state) {
        timed("list", [&] {
            auto all = must(store.list(), "list");
            if (all.size() != PROFILES) die("list: wrong size");
            benchmark::DoNotOptimize(all);
        });
    }
}

void BM_ProfilesListCommand(benchmark::State& state) {
    auto& handle = app();
    for (auto _ : state) {
        timed("command", [&] {
            // The sink writes to this local by reference, and the checks below read it as soon as
            // the handler returns, without waiting. That suits only a command that replies before
            // invoke_handler comes back.
            desktop::InvokeReply reply;
            desktop::Invoke call{"profiles_list", base::json::parse("{}").value(),
                                 desktop::ReplySink([&](desktop::InvokeReply r) { reply = std::move(r); }), "main", {}};
            if (!commands::invoke_handler(handle, call)) die("profiles_list: not handled");
            // At least 100 bytes per profile, 1,000,000 in all. On failure the start of the reply
            // is printed, as it may hold the error.
            if (!reply.ok || reply.json.size() < PROFILES * 100) die("profiles_list: " + reply.json.substr(0, 200));
            benchmark::DoNotOptimize(reply);
        });
    }
}

void report() {
    auto list = median_of("list");
    auto command = median_of("command");
    // Medians of 20 ms and 50 ms print a ratio of 2.50. Without list samples the ratio prints as 0
    // instead of dividing by zero.
    std::printf("\nprofiles_list of 10,000 profiles (median): Store::list %.1f ms, through the handler %.1f ms, "
                "ratio %.2f (target <= 4)\n",
                list, command, list > 0 ? command / list : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);

    double min_time = g_short ? 0.01 : 2.0;
    benchmark::RegisterBenchmark("profiles_list/store_list_10000", BM_StoreList)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(min_time);
    benchmark::RegisterBenchmark("profiles_list/through_handler_10000", BM_ProfilesListCommand)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(min_time);

    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
