#pragma once

// What every benchmark here shares: per-run samples for medians and ratios,
// a --short switch for CI, a temporary folder, and ending on a failed step.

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

#include "base/result.hpp"

namespace bench {

namespace fs = std::filesystem;

inline bool g_short = false;

// Milliseconds per run of each measured operation.
inline std::map<std::string, std::vector<double>> g_samples;

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double median_of(const std::string& name) { return median(g_samples[name]); }

template <class F>
void timed(const std::string& name, F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    g_samples[name].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// The value of a step that must succeed.
template <class T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().text());
    return std::move(*r);
}

inline void must(Result<void> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().text());
}

// A fresh folder for the run's databases, removed at exit.
inline const fs::path& folder() {
    struct TempFolder {
        fs::path path;
        TempFolder() {
            std::string templ = (fs::temp_directory_path() / "bench-XXXXXX").string();
            if (!mkdtemp(templ.data())) die("mkdtemp");
            path = templ;
        }
        ~TempFolder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    };
    static TempFolder f;
    return f.path;
}

// Takes --short out of the arguments and hands the rest to Google Benchmark.
inline void initialize(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0) g_short = true;
        else args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
}

}  // namespace bench
