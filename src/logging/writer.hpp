#pragma once

// The daily log file: one background thread appends formatted lines to
// "duradavuzida.log.YYYY-MM-DD" (UTC date) in the log folder, taking them from
// a bounded queue so that a logging thread never waits for the disk.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "logging/log.hpp"

namespace logging {

// Lines the queue holds before new ones are dropped.
inline constexpr std::size_t WRITER_CAPACITY = 128'000;

// The file of the UTC day of `time`: "duradavuzida.log." followed by YYYY-MM-DD.
std::string log_file_name(std::chrono::system_clock::time_point time);

class LogWriter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Options {
        std::size_t capacity = WRITER_CAPACITY;
        // The time that decides the day's file (tests move it across midnight).
        Clock now = [] { return std::chrono::system_clock::now(); };
    };

    // Opens the current day's file in `folder` for appending (created when
    // missing) and starts the writer thread.
    static Result<std::unique_ptr<LogWriter>> open(const std::filesystem::path& folder, Options options);
    static Result<std::unique_ptr<LogWriter>> open(const std::filesystem::path& folder) { return open(folder, {}); }

    ~LogWriter();  // shuts down
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one finished line without waiting; when the queue is full, or
    // after shutdown, the line is dropped and counted.
    void push(std::string line);
    // Returns once every line queued before the call has been written.
    void flush();
    // Writes what is queued, ends the thread and closes the file. Idempotent.
    void shutdown();

    std::uint64_t dropped() const;

    // The file output of the pipeline: each record formatted on the logging
    // thread, without colour, then queued. It stays safe to call after the
    // writer is gone (its lines are then dropped).
    Sink sink() const;
    // `flush` for the pipeline, as safe as `sink`.
    std::function<void()> flusher() const;

    struct Core;

private:
    explicit LogWriter(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace logging
