// Import benchmark: `profiles_import` of 10,000 rows, each with a cookie file,
// through the invoke handler (its task, the reply included), against
// `Store::create_many` of the same 10,000 profiles without files; both on a
// fresh store per run, printed with the per-row costs and their difference.
// The naive baseline of the files: the same cookie files written one by one,
// each flushed with its folder (`paths::atomic_write`), on a sample of 200.
//
// The same rows in calls of 200 as the interface sends them, one after another,
// with their cookie files and without files, in one run: the goal is at most
// 3 s for 10,000 rows with cookies and at most 4 times the rows without files.
//
// --short: a quick run for CI (1,000 rows, one run each, same checks).

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"
#include "bench_support.hpp"
#include "commands/dispatch.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "store/store.hpp"

namespace {

using namespace bench;

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::size_t rows() { return g_short ? 1000 : 10000; }

// The machine's load beside the figures: they are noisy on a shared machine.
std::string load_average() {
    auto text = base::read_file("/proc/loadavg");
    return text ? *text : std::string("unknown\n");
}

// A cookie array as an export of a logged-in session has it.
std::string cookie_text(std::size_t i) {
    auto cookies = nlohmann::json::array();
    for (int c = 0; c < 6; ++c)
        cookies.push_back({{"name", "c" + std::to_string(c)},
                           {"value", std::string(40, static_cast<char>('a' + c)) + std::to_string(i)},
                           {"domain", ".example.com"},
                           {"path", "/"},
                           {"expires", 1900000000 + c},
                           {"httpOnly", c % 2 == 0},
                           {"secure", true},
                           {"sameSite", "Lax"}});
    return cookies.dump();
}

store::profile::ProfileInput input(std::size_t i) {
    store::profile::ProfileInput in;
    in.name = "imported " + std::to_string(i);
    in.account_login = "user" + std::to_string(i) + "@example.com";
    in.account_platform = "facebook";
    in.notes = "from the old machine";
    return in;
}

nlohmann::json import_items(bool with_cookies) {
    auto items = nlohmann::json::array();
    for (std::size_t i = 0; i < rows(); ++i) {
        nlohmann::json item = {{"input",
                                {{"name", "imported " + std::to_string(i)},
                                 {"account_login", "user" + std::to_string(i) + "@example.com"},
                                 {"account_platform", "facebook"},
                                 {"notes", "from the old machine"}}}};
        if (with_cookies) item["cookies_json"] = cookie_text(i);
        items.push_back(std::move(item));
    }
    return items;
}

const std::string& import_arguments() {
    static const std::string text = nlohmann::json{{"items", import_items(true)}}.dump();
    return text;
}

// A new store and application data folder for each run: a run never sees the profiles of another.
struct Fresh {
    store::Store store;
    desktop::AppHandle app;
};

Fresh fresh(const std::string& label) {
    static int n = 0;
    auto dir = folder() / (label + "-" + std::to_string(++n));
    fs::create_directories(dir / "data");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    Fresh f{must(store::Store::open_at(dir / "duradavuzida.db", KEY), "open"), {}};
    // The store derives its key on its first connection, once per process in the application: not
    // part of an import.
    must(f.store.list_tags(), "first read");
    f.app.manage(f.store);
    return f;
}

void BM_CreateMany(benchmark::State& state) {
    std::vector<store::profile::ProfileInput> inputs;
    for (std::size_t i = 0; i < rows(); ++i) inputs.push_back(input(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto f = fresh("create-many");
        state.ResumeTiming();
        timed("create_many", [&] {
            auto ids = must(f.store.create_many(inputs), "create_many");
            if (ids.size() != rows()) die("create_many: wrong count");
        });
    }
}

// One `profiles_import` call through the invoke handler, its reply awaited and checked.
void import_through_handler(Fresh& f, base::json::Document args, std::size_t count) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<desktop::InvokeReply> reply;
    desktop::Invoke call{"profiles_import", std::move(args), desktop::ReplySink([&](desktop::InvokeReply r) {
                             std::lock_guard lock(mu);
                             reply = std::move(r);
                             cv.notify_all();
                         }),
                         "main", {}};
    if (!commands::invoke_handler(f.app, call)) die("profiles_import: not handled");
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reply.has_value(); });
    auto expected = "{\"created\":" + std::to_string(count) + ",\"cookie_failures\":0}";
    if (!reply->ok || reply->json != expected) die("profiles_import: " + reply->json.substr(0, 300));
}

void BM_ImportCommand(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto f = fresh("import");
        auto args = must(base::json::parse(import_arguments()), "arguments");
        state.ResumeTiming();
        timed("import", [&] { import_through_handler(f, std::move(args), rows()); });
        state.PauseTiming();
        auto cookies = must(ProfilePaths::for_id(static_cast<std::int64_t>(rows())), "paths").cookies_path;
        if (!fs::is_regular_file(cookies)) die("profiles_import: no cookies.json for the last row");
        state.ResumeTiming();
    }
}

// The same rows as the interface sends them: one call per 200, one after another.
void import_in_batches(const nlohmann::json& items, const std::string& label) {
    constexpr std::size_t BATCH = 200;
    auto f = fresh(label);
    std::vector<std::pair<base::json::Document, std::size_t>> batches;
    for (std::size_t start = 0; start < items.size(); start += BATCH) {
        auto batch = nlohmann::json::array();
        for (std::size_t i = start; i < std::min(items.size(), start + BATCH); ++i) batch.push_back(items[i]);
        auto count = batch.size();
        batches.emplace_back(must(base::json::parse(nlohmann::json{{"items", std::move(batch)}}.dump()), "batch"), count);
    }
    timed(label, [&] {
        for (auto& [batch, count] : batches) import_through_handler(f, std::move(batch), count);
    });
}

// With and without files by turns, so that both meet the same load.
void BM_ImportBatches(benchmark::State& state) {
    const auto with_files = import_items(true);
    const auto without_files = import_items(false);
    for (auto _ : state) {
        import_in_batches(without_files, "batches_without_files");
        import_in_batches(with_files, "batches");
    }
}

// One flushed replacement per file, as a single cookie write does it.
void BM_NaiveFiles(benchmark::State& state) {
    const std::size_t sample = g_short ? 50 : 200;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sample; ++i) files.push_back(cookie_text(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto f = fresh("naive");
        state.ResumeTiming();
        timed("naive_per_file", [&] {
            for (std::size_t i = 0; i < sample; ++i) {
                auto p = must(ProfilePaths::for_id(static_cast<std::int64_t>(i + 1)), "paths");
                must(paths::atomic_write(p.cookies_path, files[i], 0600), "atomic_write");
            }
        });
        g_samples["naive_per_file"].back() /= static_cast<double>(sample);
    }
}

void report() {
    auto create = median_of("create_many");
    auto import = median_of("import");
    auto n = static_cast<double>(rows());
    std::printf("\nprofiles_import of %zu rows with cookies, through the handler (median): %.0f ms (target <= 3000 ms "
                "for 10,000), %.1f us per row\n"
                "Store::create_many of the same %zu profiles without files: %.0f ms, %.1f us per row\n"
                "the files and the command layer add %.1f us per row (ratio %.2f)\n",
                rows(), import, import * 1000 / n, rows(), create, create * 1000 / n, (import - create) * 1000 / n,
                create > 0 ? import / create : 0.0);
    auto naive = median_of("naive_per_file");
    auto batched = (import - create) / n;
    auto batches = median_of("batches");
    auto without = median_of("batches_without_files");
    std::printf("the same rows in calls of 200, as the interface sends them: %.0f ms with cookies (target <= 3000 ms "
                "for 10,000), %.0f ms without files, ratio %.2f (target <= 4); %.1f ms per call with cookies\n",
                batches, without, without > 0 ? batches / without : 0.0, batches * 200 / n);
    std::printf("load average at the end: %s", load_average().c_str());
    std::printf("one flushed atomic write per file instead: %.3f ms per file (%.0f ms for %zu files), "
                "%.1f times the batched files and command layer\n",
                naive, naive * n, rows(), batched > 0 ? naive / batched : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    std::printf("load average at the start: %s", load_average().c_str());
    int runs = g_short ? 1 : 5;
    benchmark::RegisterBenchmark("profiles_import/create_many", BM_CreateMany)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RegisterBenchmark("profiles_import/through_handler_with_cookies", BM_ImportCommand)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RegisterBenchmark("profiles_import/in_calls_of_200_without_and_with_files", BM_ImportBatches)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RegisterBenchmark("profiles_import/naive_flushed_file_each", BM_NaiveFiles)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
