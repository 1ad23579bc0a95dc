/*
 * Checks how logging is set up in a data folder: when the day's file is opened, when only the
 * console is used, and which lines reach each output. A table tests open_log_file alone. The
 * pipeline can be installed once per process, so one test installs it here, and the fatal ending
 * runs in a death test's child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Lists only direct entries, in no particular order. A missing folder makes the iterator throw.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

}  // namespace

TEST(OpenLogFile, ConsoleOnlyWithoutAFolderFatalWithoutTheFile) {
    // ConsoleOnly is a successful result that holds a null writer, while Error is a failed result,
    // so the result and the pointer need separate checks.
    enum class Outcome { ConsoleOnly, File, Error };
    struct Case {
        std::string_view why;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*prepare)(const fs::path& data);
        bool data_dir_fails;
        Outcome outcome;
    };
    const Case cases[] = {
        {"no application data folder", [](const fs::path&) {}, true, Outcome::ConsoleOnly},
        {"\"logs\" is a plain file", [](const fs::path& d) { write_file(d / "logs", "x"); }, false, Outcome::ConsoleOnly},
        {"the day's file cannot be opened in \"logs\"",
         [](const fs::path& d) {
             // A folder that already has today's file name keeps that file from being opened. The
             // name comes from the current time because open_log_file is given no clock.
             fs::create_directories(d / "logs" / logging::log_file_name(std::chrono::system_clock::now()));
         },
         false, Outcome::Error},
        {"fresh folder: \"logs\" and the day's file are made", [](const fs::path&) {}, false, Outcome::File},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir data("data");
        c.prepare(data.path());
        Result<fs::path> dir = c.data_dir_fails ? Result<fs::path>(fail(AppError::io("no home"))) : data.path();
        auto writer = logging::open_log_file(dir);
        switch (c.outcome) {
            case Outcome::ConsoleOnly:
                ASSERT_TRUE(writer) << writer.error().text();
                EXPECT_EQ(*writer, nullptr);
                break;
            case Outcome::Error:
                ASSERT_FALSE(writer);
                EXPECT_NE(writer.error().text().find("duradavuzida.log."), std::string::npos) << writer.error().text();
                break;
            case Outcome::File:
                ASSERT_TRUE(writer) << writer.error().text();
                ASSERT_NE(*writer, nullptr);
                EXPECT_EQ(files_in(data / "logs").size(), 1u);
                break;
        }
    }
}

TEST(InitLogging, BothOutputsGetTheSameFilteredLinesAndNoColourUnderNoColor) {
    TempDir data("data");
    // Turns console colour off, so that the two outputs can be compared byte for byte below.
    ScopedEnv no_color("NO_COLOR", "1");
    testing::internal::CaptureStdout();
    auto writer = logging::init_logging(logging::choose_filter(std::nullopt, "radivedodere_roz=info,warn"), data.path());
    ASSERT_TRUE(writer) << writer.error().text();
    ASSERT_NE(*writer, nullptr);
    // The filter keeps the application's target from info and others from warn, so the second of
    // these lines is dropped and two newlines remain to be counted.
    LOG_INFO("radivedodere_roz::supervisor", "profile started", {"profile", 7});
    LOG_INFO("webkit", "not kept");
    LOG_WARN("webkit", "kept");
    (*writer)->flush();
    auto console = testing::internal::GetCapturedStdout();

    // The files are read after the flush, since pushed lines wait in the writer's queue before
    // they are written.
    auto files = files_in(data / "logs");
    ASSERT_EQ(files.size(), 1u);
    auto file = read_file(files[0]);
    EXPECT_EQ(file, console);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
    EXPECT_NE(file.find(" INFO radivedodere_roz::supervisor: profile started profile=7\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" WARN webkit: kept\n"), std::string::npos) << file;
    EXPECT_EQ(console.find('\x1b'), std::string::npos);

    auto second = logging::init_logging(logging::Filter{}, data.path());
    EXPECT_FALSE(second) << "the pipeline is installed once per process";
}

// Death tests run first, in a child, before this process installs its own pipeline.
TEST(InitLoggingDeathTest, FatalEndLeavesItsMessageInTheFile) {
    TempDir data("data");
    // A failed setup exits with 1, so it cannot pass for the expected 101. The pattern is matched
    // against the child's standard error; the file is checked afterwards.
    EXPECT_EXIT(
        {
            auto writer = logging::init_logging(logging::choose_filter(std::nullopt, "warn"), data.path());
            if (!writer || !*writer) std::_Exit(1);
            logging::fatal("failed to open profile store: db: file is not a database");
        },
        testing::ExitedWithCode(101), "failed to open profile store: db: file is not a database");
    auto files = files_in(data / "logs");
    ASSERT_EQ(files.size(), 1u);
    // Finding the line shows that it was written out before the process ended.
    EXPECT_NE(read_file(files[0]).find("ERROR radivedodere_roz::desktop: failed to open profile store"), std::string::npos);
}
