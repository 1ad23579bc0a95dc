/*
 * Carries log lines from the logging threads to a dated file through one background thread. Lines
 * enter a queue under a mutex; the thread swaps the whole queue out, writes it with the mutex
 * released, then raises the count that flush waits on. The state lives in Core, which the writer,
 * its thread and the sinks and flushers it hands out share, so those may outlive the writer.
 * Shutdown only marks the queue as closing: the thread still writes what is left before it closes
 * the file.
 */
#include "logging/writer.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace logging {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// The first midnight strictly after the given time, in UTC: 23:59 gives the midnight one minute
// later, and exactly 00:00 gives the one 24 hours on.
system_clock::time_point next_day_start(system_clock::time_point t) {
    return std::chrono::floor<std::chrono::days>(t) + std::chrono::days(1);
}

int open_append(const fs::path& path) {
    // O_APPEND makes a restart on the same day add to the file, and O_CLOEXEC keeps the descriptor
    // out of programs this process starts.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// A failed write is given up: the log must never stop its writer.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take only part of the data: if 4 of 10 bytes go through, the next round sends
        // the other 6.
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string log_file_name(system_clock::time_point time) {
    std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("duradavuzida.log.{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

struct LogWriter::Core {
    fs::path folder;
    Options options;
    int fd = -1;                          // touched by the writer thread only, once started
    system_clock::time_point next_day;

    std::mutex mutex;
    std::condition_variable wake;        // lines queued, or closing
    std::condition_variable written_up;  // a batch reached the file
    std::vector<std::string> queue;
    bool closing = false;
    bool stopped = false;
    // Both counters change under the mutex. A line counts as accepted when queued and as written
    // once its batch has been handled, even if the disk refused it, so a failing disk cannot leave
    // flush waiting.
    std::uint64_t accepted = 0;
    std::uint64_t written = 0;
    // Atomic because push raises it after releasing the mutex.
    std::atomic<std::uint64_t> dropped{0};

    void push(std::string line) {
        {
            std::lock_guard lock(mutex);
            if (!closing && queue.size() < options.capacity) {
                queue.push_back(std::move(line));
                ++accepted;
                // The thread sleeps only while the queue is empty, so only the step from no lines
                // to one needs a wake-up.
                if (queue.size() == 1) wake.notify_one();
                return;
            }
        }
        dropped.fetch_add(1, std::memory_order_relaxed);
    }

    void flush() {
        std::unique_lock lock(mutex);
        // The goal is fixed at entry: with 12 accepted and 9 written it waits for 12, and lines
        // queued meanwhile do not prolong the wait.
        auto target = accepted;
        written_up.wait(lock, [&] { return written >= target || stopped; });
    }

    void rotate(system_clock::time_point now) {
        // Moved on before the open is tried, so a failure is reported once and tried again at the
        // next midnight, not for each line.
        next_day = next_day_start(now);
        auto path = folder / log_file_name(now);
        int next = open_append(path);
        if (next < 0) {
            std::fprintf(stderr, "cannot open log file %s, staying with the previous one: %s\n", path.c_str(),
                         std::strerror(errno));
            return;
        }
        ::close(fd);
        fd = next;
    }

    void write_batch(const std::vector<std::string>& batch) {
        constexpr std::size_t chunk = 1 << 16;
        std::string buffer;
        for (const auto& line : batch) {
            auto now = options.now();
            // The clock is read as each line is written, so a line queued before midnight may land
            // in the new day's file. Text already buffered belongs to the old day and must go out
            // before the descriptor changes.
            if (now >= next_day) {
                write_all(fd, buffer);
                buffer.clear();
                rotate(now);
            }
            buffer += line;
            if (buffer.size() >= chunk) {
                write_all(fd, buffer);
                buffer.clear();
            }
        }
        write_all(fd, buffer);
    }

    void run() {
        pthread_setname_np(pthread_self(), "log-writer");
        std::vector<std::string> batch;
        while (true) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !queue.empty() || closing; });
                // Tests the queue and not `closing`, so lines accepted before shutdown are still
                // written before the loop ends.
                if (queue.empty()) break;
                // The batch is empty here, so the swap leaves an empty queue and holds up logging
                // threads only for a moment.
                batch.swap(queue);
            }
            write_batch(batch);
            {
                std::lock_guard lock(mutex);
                written += batch.size();
            }
            written_up.notify_all();
            batch.clear();
        }
        ::close(fd);
        fd = -1;
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        written_up.notify_all();
    }
};

LogWriter::LogWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Result<std::unique_ptr<LogWriter>> LogWriter::open(const fs::path& folder, Options options) {
    auto core = std::make_shared<Core>();
    core->folder = folder;
    core->options = std::move(options);
    auto now = core->options.now();
    auto path = folder / log_file_name(now);
    core->fd = open_append(path);
    if (core->fd < 0) {
        auto cause = AppError::io_errno(errno);
        return fail(base::context_error("cannot open log file " + path.string(), cause));
    }
    core->next_day = next_day_start(now);

    std::unique_ptr<LogWriter> writer(new LogWriter(core));
    try {
        // The thread holds its own reference to the core, not to the LogWriter.
        writer->thread_ = std::thread([core] { core->run(); });
    } catch (const std::system_error& e) {
        ::close(core->fd);
        core->closing = true;
        return fail(AppError::io(e.code()));
    }
    return writer;
}

LogWriter::~LogWriter() { shutdown(); }

void LogWriter::push(std::string line) { core_->push(std::move(line)); }

void LogWriter::flush() { core_->flush(); }

void LogWriter::shutdown() {
    {
        std::lock_guard lock(core_->mutex);
        core_->closing = true;
    }
    core_->wake.notify_one();
    // After the first join the thread is no longer joinable, so an explicit shutdown followed by
    // the destructor does not join twice.
    if (thread_.joinable()) thread_.join();
}

std::uint64_t LogWriter::dropped() const { return core_->dropped.load(std::memory_order_relaxed); }

Sink LogWriter::sink() const {
    return [core = core_](const Record& record) { core->push(format_line(record)); };
}

std::function<void()> LogWriter::flusher() const {
    return [core = core_] { core->flush(); };
}

}  // namespace logging
