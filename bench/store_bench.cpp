// Store benchmarks: one store operation (a new keyed connection and one
// query) through the passphrase and through the cached derived key, on a
// database of 1,000 profiles, printed with their ratio; and the bulk profile
// operations: create_many of 10,000, list of 10,000, clone_profile of 100.
//
// --short: a quick run for CI (fewer iterations, same checks of the code paths).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
bool g_short = false;

// Milliseconds per run of each measured operation, for medians and ratios.
std::map<std::string, std::vector<double>> g_samples;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
void timed(const std::string& name, F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    g_samples[name].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().text());
    return std::move(*r);
}

void must(Result<void> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().text());
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string templ = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) die("mkdtemp");
        path = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TempFolder& folder() {
    static TempFolder f;
    return f;
}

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
    auto s = must(store::Store::open_at(folder().path / file, KEY), "open");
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
            must(conn.key(store.key()), "key");
            benchmark::DoNotOptimize(count_profiles(conn));
        });
    }
}

void BM_OperationDerivedKey(benchmark::State& state) {
    auto& store = thousand_profiles();
    for (auto _ : state) {
        timed("derived", [&] {
            auto conn = must(store.conn(), "conn");
            benchmark::DoNotOptimize(count_profiles(conn));
        });
    }
}

void BM_CreateMany10k(benchmark::State& state) {
    auto batch = inputs(10000);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = must(store::Store::open_at(folder().path / ("create-many-" + std::to_string(round++) + ".db"), KEY),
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
    auto pass = median(g_samples["passphrase"]);
    auto derived = median(g_samples["derived"]);
    std::printf("\nstore operation on 1,000 profiles (median): passphrase %.3f ms, derived key %.3f ms, ratio %.0fx\n",
                pass, derived, derived > 0 ? pass / derived : 0.0);
    std::printf("targets: derived key <= 0.5 ms, ratio >= 200x\n");
    std::printf("create_many 10,000: %.0f ms (target <= 2000 ms)\n", median(g_samples["create_many"]));
    std::printf("list 10,000: %.1f ms (target <= 50 ms)\n", median(g_samples["list"]));
    std::printf("clone_profile x100: %.0f ms (target <= 1000 ms)\n", median(g_samples["clone"]));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) g_short = true;
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());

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
