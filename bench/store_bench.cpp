// Store benchmarks: one store operation (a new keyed connection and one
// query) through the passphrase and through the cached derived key, on a
// database of 1,000 profiles, printed with their ratio; and the bulk profile
// operations: create_many of 10,000, list of 10,000, clone_profile of 100.
//
// --short: a quick run for CI (fewer iterations, same checks of the code paths).

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sql/db.hpp"
#include "store/probe.hpp"
#include "store/store.hpp"

namespace {

using namespace bench;

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<store::profile::ProfileInput> inputs(int n) {
    std::vector<store::profile::ProfileInput> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)].name = "profile " + std::to_string(i);
        out[static_cast<std::size_t>(i)].notes = "imported";
        out[static_cast<std::size_t>(i)].tag_ids = {1, 2};
    }
    return out;
}

store::Store filled_store(const std::string& file, int profiles) {
    auto s = must(store::Store::open_at(folder() / file, KEY), "open");
    must(s.create_many(inputs(profiles)), "create_many");
    return s;
}

// Stores made once.
store::Store& thousand_profiles() {
    static store::Store store = filled_store("thousand.db", 1000);
    return store;
}

store::Store& ten_thousand_profiles() {
    static store::Store store = filled_store("ten-thousand.db", 10000);
    return store;
}

std::int64_t count_profiles(sql::Connection& conn) {
    return must(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM profile"), "count").value_or(0);
}

void BM_OperationPassphrase(benchmark::State& state) {
    auto& store = thousand_profiles();
    for (auto _ : state) {
        timed("passphrase", [&] {
            auto conn = must(sql::Connection::open(store.db_path()), "open");
            must(conn.key(store::StoreProbe::key(store)), "key");
            benchmark::DoNotOptimize(count_profiles(conn));
        });
    }
}

void BM_OperationDerivedKey(benchmark::State& state) {
    auto& store = thousand_profiles();
    for (auto _ : state) {
        timed("derived", [&] {
            auto conn = must(store::StoreProbe::conn(store), "conn");
            benchmark::DoNotOptimize(count_profiles(conn));
        });
    }
}

void BM_CreateMany10k(benchmark::State& state) {
    auto batch = inputs(10000);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = must(store::Store::open_at(folder() / ("create-many-" + std::to_string(round++) + ".db"), KEY),
                      "open");
        state.ResumeTiming();
        timed("create_many", [&] { benchmark::DoNotOptimize(must(s.create_many(batch), "create_many")); });
    }
}

void BM_List10k(benchmark::State& state) {
    auto& store = ten_thousand_profiles();
    for (auto _ : state) {
        timed("list", [&] {
            auto all = must(store.list(), "list");
            if (all.size() != 10000) die("list: wrong size");
            benchmark::DoNotOptimize(all);
        });
    }
}

void BM_Clone100(benchmark::State& state) {
    auto& store = thousand_profiles();
    auto source = must(store.list(), "list").front().id;
    for (auto _ : state) {
        timed("clone", [&] {
            auto copies = must(store.clone_profile(source, 100), "clone");
            if (copies.size() != 100) die("clone: wrong count");
        });
    }
}

void report() {
    auto pass = median_of("passphrase");
    auto derived = median_of("derived");
    std::printf("\nstore operation on 1,000 profiles (median): passphrase %.3f ms, derived key %.3f ms, ratio %.0fx\n",
                pass, derived, derived > 0 ? pass / derived : 0.0);
    std::printf("targets: derived key <= 0.5 ms, ratio >= 200x\n");
    std::printf("create_many 10,000: %.0f ms (target <= 2000 ms)\n", median_of("create_many"));
    std::printf("list 10,000: %.1f ms (target <= 50 ms)\n", median_of("list"));
    std::printf("clone_profile x100: %.0f ms (target <= 1000 ms)\n", median_of("clone"));
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);

    double min_time = g_short ? 0.01 : 1.0;
    benchmark::RegisterBenchmark("store_operation/passphrase", BM_OperationPassphrase)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(g_short ? 0.01 : 2.0);
    benchmark::RegisterBenchmark("store_operation/derived_key", BM_OperationDerivedKey)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(min_time);

    benchmark::RegisterBenchmark("profiles/create_many_10000", BM_CreateMany10k)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(g_short ? 1 : 5);
    benchmark::RegisterBenchmark("profiles/list_10000", BM_List10k)->Unit(benchmark::kMillisecond)->MinTime(min_time);
    benchmark::RegisterBenchmark("profiles/clone_profile_100", BM_Clone100)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(g_short ? 1 : 5);

    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
