/*
 * Decides which log records pass and joins the console and the daily file into one pipeline. The
 * filter is chosen first; init_logging then takes it, opens the file and hands filter, outputs and
 * flush to install in a single call. The file is opened before install runs, so an error there
 * leaves no half-built pipeline behind.
 */
#include "logging/setup.hpp"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "base/env.hpp"

namespace logging {

namespace fs = std::filesystem;

Filter choose_filter(const std::optional<std::string>& env_text, const std::function<std::string()>& setting) {
    if (env_text)
        if (auto filter = Filter::parse(*env_text)) return std::move(*filter);
    // Logging does not exist yet, so what is left out of the setting is told on the console.
    auto filter = Filter::parse_lenient(setting(), [](std::string_view piece, std::string_view reason) {
        std::fprintf(stderr, "ignoring `%.*s`: %.*s\n", static_cast<int>(piece.size()), piece.data(),
                     static_cast<int>(reason.size()), reason.data());
    });
    if (filter.empty()) filter.add({std::nullopt, Level::Error});
    return filter;
}

Filter choose_filter(const std::optional<std::string>& env_text, std::string_view setting) {
    return choose_filter(env_text, [setting] { return std::string(setting); });
}

bool console_colour(const std::optional<std::string>& no_color) { return !no_color || no_color->empty(); }

Result<std::unique_ptr<LogWriter>> open_log_file(const Result<fs::path>& data_dir) {
    // Having no usable folder is a success that holds null, so the TRY in init_logging lets it
    // through and only the console output is installed.
    if (!data_dir) return nullptr;
    auto folder = *data_dir / "logs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return nullptr;
    return LogWriter::open(folder);
}

Result<std::unique_ptr<LogWriter>> init_logging(Filter filter, const Result<fs::path>& data_dir) {
    bool colour = console_colour(base::env_var("NO_COLOR"));
    std::vector<Sink> sinks{[colour](const Record& record) {
        auto line = format_line(record, colour);
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Flushed per record, so that output sent to a pipe or file shows up at once instead of
        // waiting in the stdio buffer.
        std::fflush(stdout);
    }};
    auto writer = TRY(open_log_file(data_dir));
    std::function<void()> flush;
    if (writer) {
        sinks.push_back(writer->sink());
        flush = writer->flusher();
    }
    // On failure the local writer is destroyed on return, which ends its thread and closes the
    // file.
    if (!install(std::move(filter), std::move(sinks), std::move(flush)))
        return fail("the process-wide log pipeline is installed already");
    return writer;
}

}  // namespace logging
