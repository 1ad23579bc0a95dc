#pragma once

// Setting up the process-wide log pipeline at start-up: which records pass,
// and the two outputs (standard output and the daily log file).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "logging/log.hpp"
#include "logging/writer.hpp"

namespace logging {

// The variable whose directives, when every one parses, replace the `log_filter` setting.
inline constexpr const char* FILTER_ENV = "DURADAVUZIDA_LOG";

// The process's filter: the variable's text when every non-empty piece of it
// parses (an empty text keeps nothing at all); else the setting, read
// leniently, each piece left out reported on standard error, and error for
// every target when no piece of it is usable. `setting` is asked for only
// when the variable does not decide.
Filter choose_filter(const std::optional<std::string>& env_text, const std::function<std::string()>& setting);
Filter choose_filter(const std::optional<std::string>& env_text, std::string_view setting);

// Whether the console gets colour codes, from the value of NO_COLOR.
bool console_colour(const std::optional<std::string>& no_color);

// The file output in "logs" of the application data folder: null when there is
// no data folder or "logs" cannot be made (console only); an error when the
// day's file cannot be opened although "logs" exists.
Result<std::unique_ptr<LogWriter>> open_log_file(const Result<std::filesystem::path>& data_dir);

// Installs the pipeline: every record that passes `filter` goes to standard
// output (coloured unless NO_COLOR holds a value) and to the day's log file
// when there is one. Returns the file's writer, which start-up keeps and
// flushes at quit; fails as `open_log_file` does, or when a pipeline is
// installed already.
Result<std::unique_ptr<LogWriter>> init_logging(Filter filter, const Result<std::filesystem::path>& data_dir);

}  // namespace logging
