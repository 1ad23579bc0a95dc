#pragma once

// Structured logging: records with a level, a target, a message and named
// fields. Code logs through the LOG_* macros, which skip all formatting when
// no directive keeps the record. The pipeline (filter and outputs) is
// installed once by start-up; until then records go to standard error.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace logging {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...
std::optional<Level> parse_level(std::string_view text);

struct Field {
    std::string name;
    std::string value;

    template <class T>
    Field(std::string_view n, const T& v) : name(n), value(fmt::format("{}", v)) {
        // A whole number in a floating field still reads as one: scale=2.0, not scale=2.
        if constexpr (std::is_floating_point_v<T>)
            if (value.find_first_not_of("-0123456789") == std::string::npos) value += ".0";
    }
};

struct Record {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

// The layout shared by the console and the file: time, level, target, message,
// fields. With `colour` the time, level and target carry terminal colour codes.
std::string format_line(const Record& record, bool colour = false);

// Filter directives: a bare level, or target=level (the record's target begins with target).
class Filter {
public:
    struct Directive {
        std::optional<std::string> target;
        Level level;
    };

    // Strict: every non-empty comma-separated piece must parse.
    static std::optional<Filter> parse(std::string_view text);
    // Lenient: pieces that do not parse are reported through `rejected` (piece, reason) and left out.
    static Filter parse_lenient(std::string_view text,
                                const std::function<void(std::string_view, std::string_view)>& rejected);
    static std::optional<Directive> parse_directive(std::string_view piece, std::string* reason = nullptr);

    void add(Directive d) { directives_.push_back(std::move(d)); }
    bool empty() const { return directives_.empty(); }
    bool enabled(Level level, std::string_view target) const;
    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

using Sink = std::function<void(const Record&)>;

// Installs the process-wide filter and outputs; `flush`, when given, waits
// until what the outputs queued is written (a fatal end calls it). Returns
// false when a pipeline was installed already.
bool install(Filter filter, std::vector<Sink> sinks, std::function<void()> flush = {});

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {});

// Captures the records of the current process while alive (tests): replaces
// the default standard-error output, keeps every level.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Records whose message starts with `prefix`.
    std::vector<Record> matching(std::string_view prefix) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Logs the message as an error, writes it to standard error and ends the
// process with status 101: for programming errors and failed start-up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace logging

#define DZ_LOG(level, target, message, ...)                                                   \
    do {                                                                                      \
        if (::logging::enabled(level, target))                                                \
            ::logging::emit(level, target, message, std::vector<::logging::Field>{__VA_ARGS__}); \
    } while (0)

#define LOG_ERROR(target, message, ...) DZ_LOG(::logging::Level::Error, target, message __VA_OPT__(,) __VA_ARGS__)
#define LOG_WARN(target, message, ...) DZ_LOG(::logging::Level::Warn, target, message __VA_OPT__(,) __VA_ARGS__)
#define LOG_INFO(target, message, ...) DZ_LOG(::logging::Level::Info, target, message __VA_OPT__(,) __VA_ARGS__)
#define LOG_DEBUG(target, message, ...) DZ_LOG(::logging::Level::Debug, target, message __VA_OPT__(,) __VA_ARGS__)
