// Strict JSON reader benchmark: what reading an outside answer costs, in bytes
// allocated (all of them, and the most held at once) and in time, for the
// shapes an outside service can choose: repeats, unique keys and array
// elements under a 100,000-character key, long keys at every level of a deep
// nesting, a 256 KiB update manifest of repeats, and a plain answer. Each
// shape is read at two sizes (time and bytes should grow as the text does),
// through `parse` and `parse_unique`, beside the plain parser on the same
// text (the baseline: it keeps no repeats). The last lines give the bytes
// allocated per byte read and the time against the baseline.
//
// --short: a quick run for CI (the smaller size, a few iterations).

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bench_support.hpp"

namespace {

std::atomic<std::size_t> g_total{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const auto usable = malloc_usable_size(p);
    g_total.fetch_add(usable, std::memory_order_relaxed);
    const auto live = g_live.fetch_add(usable, std::memory_order_relaxed) + usable;
    for (auto peak = g_peak.load(std::memory_order_relaxed);
         live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed);) {
    }
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using namespace bench;
using base::json::Json;

const std::string LONG_KEY(100000, 'k');

std::string repeats(std::size_t n) {
    std::string members;
    for (std::size_t i = 0; i < n; ++i) members += i ? ",\"a\":0" : "\"a\":0";
    return members;
}

// {"<100,000 × k>":{"a":0,"a":0,…}}, 156 KB at size 1.
std::string repeats_under_long_key(std::size_t scale) { return "{\"" + LONG_KEY + "\":{" + repeats(9300 * scale) + "}}"; }

std::string unique_keys_under_long_key(std::size_t scale) {
    std::string text = "{\"" + LONG_KEY + "\":{";
    for (std::size_t i = 0; i < 9300 * scale; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}}";
}

std::string elements_under_long_key(std::size_t scale) {
    std::string text = "{\"" + LONG_KEY + "\":[";
    for (std::size_t i = 0; i < 50000 * scale; ++i) text += i ? ",0" : "0";
    return text + "]}";
}

// 100 levels, each named by a 10,000-character key, with repeats and a scalar at every level.
std::string deep_long_keys(std::size_t scale) {
    std::string text;
    for (std::size_t level = 0; level < 100; ++level)
        text += "{\"v\":0,\"v\":0,\"" + std::string(10000 * scale, char('a' + level % 26)) + "\":";
    text += "{" + repeats(100 * scale) + "}";
    return text + std::string(100, '}');
}

// An update manifest whose platform table is a 128 KiB key over 128 KiB of repeats.
std::string manifest_of_repeats(std::size_t scale) {
    const std::size_t half = 128 * 1024 * scale;
    return R"({"version":"9.9.9","notes":"n","platforms":{")" + std::string(half, 'p') + "\":{" + repeats(half / 6) + "}}}";
}

std::string plain_answer(std::size_t) {
    return R"({"ip":"203.0.113.7","country":"Testland","countryCode":"TL","region":"North","city":"Exampleton",)"
           R"("zip":"12345","lat":51.5,"lon":-0.12,"timezone":"Europe/Example","isp":"Example Networks",)"
           R"("org":"Example Hosting","as":"AS64500 Example","query":"203.0.113.7","status":"success"})";
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
};
const Shape SHAPES[] = {
    {"repeats_under_long_key", repeats_under_long_key},
    {"unique_keys_under_long_key", unique_keys_under_long_key},
    {"elements_under_long_key", elements_under_long_key},
    {"deep_long_keys", deep_long_keys},
    {"manifest_256k_of_repeats", manifest_of_repeats},
    {"plain_answer", plain_answer},
};

enum class Reader { Parse, Unique, Plain };
const char* const READER_NAMES[] = {"parse", "parse_unique", "plain"};

struct Figures {
    std::size_t input = 0;
    double total = 0;  // bytes allocated per read
    double peak = 0;   // the most held at once during a read, above what was held before it
    double ms = 0;
};
std::map<std::string, Figures> g_figures;

void read_with(Reader reader, const std::string& text) {
    switch (reader) {
        case Reader::Parse: {
            auto doc = base::json::parse(text);
            if (!doc) die("parse: " + doc.error().text());
            benchmark::DoNotOptimize(doc->value);
            break;
        }
        case Reader::Unique: {
            auto value = base::json::parse_unique(text);
            benchmark::DoNotOptimize(value);
            break;
        }
        case Reader::Plain: {
            auto value = Json::parse(text);
            benchmark::DoNotOptimize(value);
            break;
        }
    }
}

void BM_Read(benchmark::State& state, const Shape* shape, Reader reader, std::size_t scale) {
    const auto text = shape->make(scale);
    double total = 0, peak = 0;
    for (auto _ : state) {
        const auto before = g_total.load();
        const auto held = g_live.load();
        g_peak.store(held);
        read_with(reader, text);
        total += double(g_total.load() - before);
        peak = std::max(peak, double(g_peak.load() - held));
    }
    const double runs = double(state.iterations());
    state.SetBytesProcessed(std::int64_t(text.size()) * state.iterations());
    state.counters["input_KB"] = double(text.size()) / 1e3;
    state.counters["alloc_MB"] = total / runs / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["alloc_per_byte"] = total / runs / double(text.size());
    auto& f = g_figures[std::string(shape->name) + "/" + std::to_string(scale) + "/" + READER_NAMES[int(reader)]];
    f.input = text.size();
    f.total = total / runs;
    f.peak = peak;
}

void report() {
    std::printf("\nshape/size: input, then per reader: bytes allocated per byte read, peak, time (against the plain parser)\n");
    for (const auto& shape : SHAPES) {
        for (std::size_t scale : {1, 4}) {
            const auto key = std::string(shape.name) + "/" + std::to_string(scale) + "/";
            auto plain = g_figures.find(key + "plain");
            if (plain == g_figures.end()) continue;
            std::printf("%s x%zu: %.1f KB", shape.name, scale, double(plain->second.input) / 1e3);
            for (const char* reader : READER_NAMES) {
                auto it = g_figures.find(key + reader);
                if (it == g_figures.end()) continue;
                const auto& f = it->second;
                std::printf("; %s %.1f B/B, peak %.2f MB, %.2f ms (%.2fx)", reader, f.total / double(f.input), f.peak / 1e6,
                            f.ms, plain->second.ms > 0 ? f.ms / plain->second.ms : 0.0);
            }
            std::printf("\n");
        }
    }
}

// Keeps each run's mean time beside its bytes, for the summary.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto name = run.benchmark_name();
            if (auto cut = name.find("/min_time"); cut != std::string::npos) name.resize(cut);
            auto slash = name.find('/');
            if (slash == std::string::npos) continue;
            auto it = g_figures.find(name.substr(slash + 1));
            if (it != g_figures.end()) it->second.ms = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    initialize(argc, argv);
    const double min_time = g_short ? 0.01 : 0.5;
    for (const auto& shape : SHAPES) {
        for (std::size_t scale : {1, 4}) {
            // The plain answer is the size it is.
            if (scale > 1 && (g_short || shape.make == plain_answer)) continue;
            for (auto reader : {Reader::Plain, Reader::Parse, Reader::Unique}) {
                auto name = std::string("read/") + shape.name + "/" + std::to_string(scale) + "/" + READER_NAMES[int(reader)];
                benchmark::RegisterBenchmark(name.c_str(), BM_Read, &shape, reader, scale)
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(min_time);
            }
        }
    }
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report();
    benchmark::Shutdown();
    return 0;
}
