// The executable serving its interface on the loopback interface: one copy
// per data folder, and an orderly end on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/process.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

// Polls the copy's output until `needle` shows up (or the copy has had 20 seconds).
bool wait_for_output(const fs::path& log, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(log).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int wait_exit_status(testsupport::PeerProcess& process) {
    int status = 0;
    ::waitpid(process.pid(), &status, 0);
    process.forget();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunningCopy, SecondCopyOnTheSameDataFolderIsRefusedAndSigtermEndsTheFirstInOrder) {
    const fs::path home = std::getenv("HOME");
    const auto log = home / "first.log";
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    testsupport::AppProcess first({DURADAVUZIDA_EXECUTABLE}, log);
    ASSERT_TRUE(wait_for_output(log, "DuradAvuzida interface: http://127.0.0.1:")) << read_file(log);

    auto second = desktop::run_captured(DURADAVUZIDA_EXECUTABLE, {});
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->status.code, 101);
    EXPECT_NE(second->stderr_text.find("DuradAvuzida is already running on "), std::string::npos)
        << second->stderr_text;

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(wait_exit_status(first), 0) << read_file(log);
    unsetenv("DURADAVUZIDA_SERVE_UI");

    // The log file got every line up to the end, the quit included.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(home / ".local/share/DuradAvuzida/logs"))
        found = found || read_file(entry.path()).find("application quitting") != std::string::npos;
    EXPECT_TRUE(found);

    // With the first copy gone, the lock is free again.
    setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
    const auto again_log = home / "again.log";
    testsupport::AppProcess again({DURADAVUZIDA_EXECUTABLE}, again_log);
    EXPECT_TRUE(wait_for_output(again_log, "DuradAvuzida interface: ")) << read_file(again_log);
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(wait_exit_status(again), 0);
    unsetenv("DURADAVUZIDA_SERVE_UI");
}

}  // namespace
