#include "logging/log.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "logging/log_targets.hpp"

namespace logging {
namespace {

struct Pipeline {
    Filter filter;
    std::vector<Sink> sinks;
    bool capture_all = false;
    std::function<void()> flush;
};

void write_stderr(const Record& record) {
    auto line = format_line(record);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::shared_ptr<const Pipeline> default_pipeline() {
    Filter filter;
    filter.add({std::nullopt, Level::Info});
    return std::make_shared<const Pipeline>(Pipeline{std::move(filter), {write_stderr}, false, {}});
}

std::atomic<std::shared_ptr<const Pipeline>>& current() {
    static std::atomic<std::shared_ptr<const Pipeline>> pipeline{default_pipeline()};
    return pipeline;
}

std::atomic<bool> installed{false};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

template <class F>
void for_each_piece(std::string_view text, F&& f) {
    while (true) {
        auto comma = text.find(',');
        auto piece = trim(text.substr(0, comma));
        if (!piece.empty()) f(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
    return true;
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
        case Level::Off: break;
    }
    return "";
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: return "OFF";
    }
    return "OFF";
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

std::string format_line(const Record& record, bool colour) {
    using namespace std::chrono;
    auto secs = time_point_cast<seconds>(record.time);
    auto micros = duration_cast<microseconds>(record.time - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    constexpr std::string_view dim = "\x1b[2m", reset = "\x1b[0m";
    std::string line =
        colour ? fmt::format("{}{}{} {}{:>5}{} {}{}:{} {}", dim, stamp, reset, level_colour(record.level),
                             level_name(record.level), reset, dim, record.target, reset, record.message)
               : fmt::format("{} {:>5} {}: {}", stamp, level_name(record.level), record.target, record.message);
    for (const auto& field : record.fields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += field.value;
    }
    line += '\n';
    return line;
}

std::optional<Filter::Directive> Filter::parse_directive(std::string_view piece, std::string* reason) {
    piece = trim(piece);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
        if (auto level = parse_level(piece)) return Directive{std::nullopt, *level};
        // A bare word that is no level names a target at every level.
        if (valid_target(piece)) return Directive{std::string(piece), Level::Trace};
        if (reason) *reason = "invalid target";
        return std::nullopt;
    }
    auto target = trim(piece.substr(0, eq));
    auto level_text = trim(piece.substr(eq + 1));
    if (!valid_target(target)) {
        if (reason) *reason = "invalid target";
        return std::nullopt;
    }
    auto level = parse_level(level_text);
    if (!level) {
        if (reason) *reason = "invalid level filter specified";
        return std::nullopt;
    }
    return Directive{std::string(target), *level};
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    bool ok = true;
    for_each_piece(text, [&](std::string_view piece) {
        auto directive = parse_directive(piece);
        if (!directive) ok = false;
        else filter.add(std::move(*directive));
    });
    if (!ok) return std::nullopt;
    return filter;
}

Filter Filter::parse_lenient(std::string_view text,
                             const std::function<void(std::string_view, std::string_view)>& rejected) {
    Filter filter;
    for_each_piece(text, [&](std::string_view piece) {
        std::string reason;
        if (auto directive = parse_directive(piece, &reason)) filter.add(std::move(*directive));
        else if (rejected) rejected(piece, reason);
    });
    return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        if (directive.target) {
            if (!target.starts_with(*directive.target)) continue;
            if (!best || !best->target || best->target->size() <= directive.target->size()) best = &directive;
        } else if (!best || !best->target) {
            best = &directive;
        }
    }
    if (!best || best->level == Level::Off) return false;
    return static_cast<int>(level) <= static_cast<int>(best->level);
}

bool install(Filter filter, std::vector<Sink> sinks, std::function<void()> flush) {
    if (installed.exchange(true)) return false;
    current().store(
        std::make_shared<const Pipeline>(Pipeline{std::move(filter), std::move(sinks), false, std::move(flush)}));
    return true;
}

bool enabled(Level level, std::string_view target) {
    auto pipeline = current().load();
    return pipeline->capture_all || pipeline->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
    auto pipeline = current().load();
    if (!pipeline->capture_all && !pipeline->filter.enabled(level, target)) return;
    Record record{std::chrono::system_clock::now(), level, std::string(target), std::move(message), std::move(fields)};
    for (const auto& sink : pipeline->sinks) sink(record);
}

struct Capture::Impl {
    mutable std::mutex mutex;
    std::vector<Record> records;
    std::shared_ptr<const Pipeline> previous;
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
    impl_->previous = current().load();
    auto* impl = impl_.get();
    Sink sink = [impl](const Record& r) {
        std::lock_guard lock(impl->mutex);
        impl->records.push_back(r);
    };
    current().store(std::make_shared<const Pipeline>(Pipeline{{}, {sink}, true, {}}));
}

Capture::~Capture() { current().store(impl_->previous); }

std::vector<Record> Capture::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::vector<Record> Capture::matching(std::string_view prefix) const {
    std::vector<Record> out;
    for (auto& record : records())
        if (record.message.starts_with(prefix)) out.push_back(record);
    return out;
}

void fatal(std::string_view message) {
    LOG_ERROR(log_targets::DESKTOP, std::string(message));
    // The reason for the end belongs in the log file too, not only on the console.
    if (auto pipeline = current().load(); pipeline->flush) pipeline->flush();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace logging
