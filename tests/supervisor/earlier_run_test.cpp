// Recognising what an earlier run left running for a profile, against real
// processes: the engine by the folder's lock and its command line, the relay
// by its folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/process.hpp"
#include "supervisor/earlier_run.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using supervisor::earlier_run::LockOwner;

std::string host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The command line reads empty from the vfork parent's wake-up until the
// exec has set it up; an earlier run's processes are long past that point.
void wait_for_command_line(pid_t pid) {
    const auto path = "/proc/" + std::to_string(pid) + "/cmdline";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        std::ifstream in(path);
        if (in && in.peek() != std::ifstream::traits_type::eof()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no command line for " << pid;
}

// A shell that waits with `args` on its command line. It waits in itself, on a
// pipe nobody writes: a forked `sleep` would carry the same command line until
// its own exec and be found beside it.
desktop::Child sleeper(const testsupport::TempDir& dir, std::vector<std::string> args) {
    const auto pipe = dir / "never-written";
    if (!fs::exists(pipe)) EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::string> argv = {"-c", "read _ < \"$0\"", pipe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = desktop::Child::spawn("/bin/sh", argv);
    EXPECT_TRUE(child);
    wait_for_command_line(child->pid());
    return std::move(*child);
}

TEST(EarlierRun, LockTargetsNameAHostAndAProcess) {
    struct Case {
        std::string target;
        std::optional<LockOwner> owner;
        std::string_view why;
    };
    const Case cases[] = {
        {"vm-17842", LockOwner{"vm", 17842}, "plain"},
        {"build-host-2-51", LockOwner{"build-host-2", 51}, "the host name holds dashes"},
        {"vm-", std::nullopt, "no process"},
        {"17842", std::nullopt, "no host"},
        {"-17842", std::nullopt, "an empty host"},
        {"vm-12x", std::nullopt, "not a number"},
        {"vm-0", std::nullopt, "no process id 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(supervisor::earlier_run::parse_lock_target(c.target), c.owner);
    }
}

TEST(EarlierRun, OnlyALiveProcessOfThisHostOnThisFolderIsTheEngine) {
    testsupport::TempDir profile("profile");
    const auto folder = profile / "data" / "chrome";
    fs::create_directories(folder);
    auto engine = sleeper(profile, {"--user-data-dir=" + folder.string(), "--remote-debugging-port=4567"});
    auto elsewhere = sleeper(profile, {"--user-data-dir=" + (profile / "other").string()});
    auto no_flag = sleeper(profile, {folder.string()});
    auto ended = sleeper(profile, {"--user-data-dir=" + folder.string()});
    (void)ended.kill_and_wait();

    struct Case {
        std::string target;
        std::optional<pid_t> found;
        std::string_view why;
    };
    const auto at = [](pid_t pid) { return host() + "-" + std::to_string(pid); };
    const Case cases[] = {
        {at(engine.pid()), engine.pid(), "this folder's engine"},
        {"another-host-" + std::to_string(engine.pid()), std::nullopt, "a lock of another machine"},
        {at(ended.pid()), std::nullopt, "an engine that ended"},
        {at(elsewhere.pid()), std::nullopt, "an engine of another folder"},
        {at(no_flag.pid()), std::nullopt, "the folder, but not as the engine's folder"},
        {"not a lock", std::nullopt, "a target of another form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(folder / "SingletonLock");
        fs::create_symlink(c.target, folder / "SingletonLock");
        const auto found = supervisor::earlier_run::find_engine(folder);
        EXPECT_EQ(found ? std::optional(found->pid) : std::nullopt, c.found);
        if (found) EXPECT_EQ(found->port, std::optional<std::uint16_t>(4567));
    }
    fs::remove(folder / "SingletonLock");
    EXPECT_FALSE(supervisor::earlier_run::find_engine(folder)) << "no lock";

    // The relay is found by its folder, not by a folder whose name merely begins the same.
    const auto relay_dir = profile / "data" / "xray";
    auto relay = sleeper(profile, {"-config", (relay_dir / "config.json").string()});
    auto neighbour = sleeper(profile, {"-config", (profile / "data" / "xray-old" / "config.json").string()});
    EXPECT_EQ(supervisor::earlier_run::processes_inside(relay_dir), std::vector<pid_t>{relay.pid()});

    for (auto* child : {&engine, &elsewhere, &no_flag, &relay, &neighbour}) (void)child->kill_and_wait();
}

}  // namespace
