#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "logging/writer.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const system_clock::time_point DAY1_END = sys_days{2025y / March / 1} + 23h + 59min + 59s + 900ms;
const system_clock::time_point DAY2_START = sys_days{2025y / March / 2} + 100ms;

}  // namespace

TEST(LogWriter, BurstKeepsEveryLineUpToTheBoundAndNeverStallsBeyond) {
    TempDir dir("logs");
    // The day's file is a FIFO that the test reads only when it chooses, so the writer can be held in a write.
    auto path = dir / logging::log_file_name(DAY1_END);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    int pipe_size = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, 0);

    auto writer = logging::LogWriter::open(dir.path(), {.capacity = logging::WRITER_CAPACITY, .now = [] { return DAY1_END; }});
    ASSERT_TRUE(writer) << writer.error().text();
    auto& w = **writer;

    // A line twice the pipe's size: once its first byte arrives, the writer has
    // taken it off the queue and cannot finish it until the test reads on.
    std::string stuck(static_cast<std::size_t>(pipe_size) * 2, 'x');
    stuck += '\n';
    w.push(stuck);
    char first = 0;
    ASSERT_EQ(::read(reader, &first, 1), 1);

    std::string expected = stuck.substr(1);
    for (std::size_t i = 0; i < logging::WRITER_CAPACITY; ++i) {
        auto line = "line " + std::to_string(i) + "\n";
        expected += line;
        w.push(std::move(line));
    }
    EXPECT_EQ(w.dropped(), 0u) << "up to the bound nothing is lost";
    // The writer is still stuck: returning from these pushes at all shows the caller never waits for it.
    for (int i = 0; i < 1000; ++i) w.push("over\n");
    EXPECT_EQ(w.dropped(), 1000u);

    std::string got;
    std::thread drain([&] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = ::read(reader, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    w.shutdown();  // writes what is queued, then closes: the reader sees the end
    drain.join();
    ::close(reader);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "lines lost or out of order";
}

TEST(LogWriter, NextUtcDayGoesToItsOwnFileAndARestartAppends) {
    TempDir dir("logs");
    write_file(dir / "duradavuzida.log.2025-03-01", "earlier run\n");
    system_clock::time_point now = DAY1_END;
    auto clock = [&] { return now; };  // read by the writer only after a push, which orders it
    {
        auto writer = logging::LogWriter::open(dir.path(), {.now = clock});
        ASSERT_TRUE(writer) << writer.error().text();
        (*writer)->push("a\n");
        (*writer)->flush();
        now = DAY2_START;
        (*writer)->push("b\n");
    }
    auto again = logging::LogWriter::open(dir.path(), {.now = clock});
    ASSERT_TRUE(again) << again.error().text();
    (*again)->push("c\n");
    (*again)->shutdown();

    EXPECT_EQ(read_file(dir / "duradavuzida.log.2025-03-01"), "earlier run\na\n");
    EXPECT_EQ(read_file(dir / "duradavuzida.log.2025-03-02"), "b\nc\n");
}

TEST(LogWriter, NextDayFileThatCannotBeOpenedKeepsThePreviousOne) {
    TempDir dir("logs");
    std::filesystem::create_directory(dir / "duradavuzida.log.2025-03-02");
    system_clock::time_point now = DAY1_END;
    auto writer = logging::LogWriter::open(dir.path(), {.now = [&] { return now; }});
    ASSERT_TRUE(writer) << writer.error().text();
    (*writer)->push("a\n");
    (*writer)->flush();
    now = DAY2_START;
    testing::internal::CaptureStderr();
    (*writer)->push("b\n");
    (*writer)->push("c\n");
    (*writer)->shutdown();
    auto notice = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file(dir / "duradavuzida.log.2025-03-01"), "a\nb\nc\n");
    EXPECT_NE(notice.find("duradavuzida.log.2025-03-02"), std::string::npos) << notice;
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << "one notice, not one per line";
}
