/*
 * Starts real programs, mostly small shell scripts, and checks how they are spawned, waited for,
 * killed and captured. The tests compare what the handle reports with what the kernel says through
 * waitpid, kill with signal 0 and /proc. Children that would run for 30 seconds are ended by the
 * test itself or by the time limit under test. Several tests depend on the order of steps, since a
 * process can be reaped only once and its pid means nothing afterwards.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "desktop/listeners.hpp"
#include "desktop/process.hpp"
#include "desktop/runtime.hpp"
#include "support/temp_dir.hpp"

using desktop::Child;
using desktop::ExitStatus;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The first entry of extra becomes $0 inside the script, because the shell assigns the arguments
// after the -c text from $0 on. The stream test passes its output path that way.
Child sh(const std::string& script, std::vector<std::string> extra = {}, desktop::SpawnOptions o = {}) {
    std::vector<std::string> args{"-c", script};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = Child::spawn("/bin/sh", args, o);
    EXPECT_TRUE(child) << child.error().text();
    return std::move(*child);
}

}  // namespace

TEST(Process, WaitReportsTheExitCodeAndKeepsIt) {
    auto child = sh("exit 3");
    EXPECT_GT(child.pid(), 0);
    auto status = child.wait();
    ASSERT_TRUE(status);
    // A normal exit fills the code and leaves the signal empty; death by a signal does the
    // reverse.
    EXPECT_EQ(*status, (ExitStatus{3, std::nullopt}));
    EXPECT_FALSE(status->success());
    EXPECT_EQ(child.wait().value(), *status) << "a second wait answers from the record";
    EXPECT_EQ(child.try_wait().value(), *status);
    // Once a child is reaped its pid may belong to another process, so kill must send nothing and
    // still report success.
    EXPECT_TRUE(child.kill()) << "killing a reaped child touches no process";
}

TEST(Process, TryWaitIsEmptyWhileRunningAndKillEndsTheProcess) {
    // exec replaces the shell with sleep under the same pid, so the kill hits the sleeping program
    // itself and leaves no orphan behind.
    auto child = sh("exec sleep 30");
    EXPECT_EQ(child.try_wait().value(), std::nullopt);
    ASSERT_TRUE(child.kill());
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_EQ(status->code, std::nullopt);
}

TEST(Process, TryWaitReapsAnExitedChild) {
    auto child = sh("exit 0");
    // Waits for the exit without reaping, so that try_wait finds it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
    // One try_wait is enough here, as the exited child is already waiting to be collected.
    auto seen = child.try_wait().value();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->success());
    // Cleared first so that the ECHILD below can only come from this waitpid call.
    errno = 0;
    EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), -1) << "already reaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, DroppingTheHandleNeitherKillsNorReaps) {
    // Kept outside the block because the handle is gone when the block ends.
    pid_t pid = 0;
    {
        auto child = sh("exec sleep 30");
        pid = child.pid();
    }
    // Signal 0 only asks whether the pid exists, and it also succeeds for an exited child that is
    // not yet reaped. The signal and status below settle that it was really running.
    EXPECT_EQ(::kill(pid, 0), 0) << "still alive";
    // A signal of the handle's own would have ended it first and shown in the status.
    ::kill(pid, SIGUSR1);
    int raw = 0;
    // Returns the pid only if nobody has reaped the child before, and collects it so that no
    // zombie stays behind.
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid) << "still ours to reap";
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGUSR1) << "ended by our signal, not by the handle";
}

TEST(Process, StreamsGoToTheNullDeviceWhenAskedAndEnvironmentIsInherited) {
    TempDir dir;
    ScopedEnv env("DZ_PROCESS_TEST", "inherited");
    // Inside $(...) standard output is a pipe, but $$ still names the main shell, so readlink sees
    // the shell's own streams. Both links are read before printf is redirected to the file in $0.
    auto quiet = sh(R"(a=$(readlink /proc/$$/fd/1); b=$(readlink /proc/$$/fd/2); printf '%s\n%s\n%s\n' "$a" "$b" "$DZ_PROCESS_TEST" > "$0")",
                    {(dir / "quiet").string()}, desktop::SpawnOptions::discard_output());
    ASSERT_TRUE(quiet.wait().value().success());
    EXPECT_EQ(read_file(dir / "quiet"), "/dev/null\n/dev/null\ninherited\n");

    auto loud = sh(R"(a=$(readlink /proc/$$/fd/1); echo "$a" > "$0")", {(dir / "loud").string()});
    ASSERT_TRUE(loud.wait().value().success());
    // Without the option only "not the null device" can be asserted, since the real target depends
    // on how the tests are run.
    EXPECT_NE(read_file(dir / "loud"), "/dev/null\n");
}

TEST(Process, SpawnFailuresAreValues) {
    TempDir dir;
    // A program that cannot be executed must show up as an error from spawn itself, not as a child
    // that exits with some code.
    auto missing = Child::spawn(dir / "no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
    EXPECT_NE(missing.error().text().find("No such file"), std::string::npos) << missing.error().text();

    // The file exists but has no execute permission, which gives a different system error from a
    // missing file.
    testsupport::write_file(dir / "not-executable", "#!/bin/sh\n");
    auto denied = Child::spawn(dir / "not-executable", {});
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().text().find("Permission denied"), std::string::npos) << denied.error().text();

    auto on_path = Child::spawn("true", {});
    ASSERT_TRUE(on_path) << "a bare name is looked up on PATH";
    EXPECT_TRUE(on_path->wait().value().success());

    // A default-constructed handle has no process, so kill and wait both report an error.
    Child empty;
    EXPECT_FALSE(empty.kill());
    EXPECT_FALSE(empty.wait());
}

TEST(Process, RunCapturedReadsBothStreamsWithoutDeadlock) {
    // More than a pipe's buffer on stderr while stdout is also written.
    auto out = desktop::run_captured("/bin/sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo out; exit 3"});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->status.code, 3);
    EXPECT_EQ(out->stdout_text, "out\n");
    EXPECT_EQ(out->stderr_text, std::string(200000, 'e'));

    // A tool that never started is an error, whereas exit code 3 above is an ordinary result with
    // its output.
    auto missing = desktop::run_captured("/nonexistent/tool", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::Io);
}

TEST(Process, RunCapturedEndsAToolThatOutlivesItsLimit) {
    TempDir dir{"hang"};
    const auto pid_file = dir / "pid";
    // The shell records its pid and then becomes sleep by exec, so the file names the very process
    // that must be killed at the limit.
    auto out = desktop::run_captured("/bin/sh", {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"},
                                     std::chrono::milliseconds(300));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "timed out after 300 ms");
    const auto pid = std::stoi(testsupport::read_file(pid_file));
    // A killed but unreaped child would still answer signal 0, so failing with ESRCH proves both
    // steps.
    EXPECT_EQ(::kill(pid, 0), -1) << "the tool was killed and reaped";
    EXPECT_EQ(errno, ESRCH);

    auto quick = desktop::run_captured("/bin/sh", {"-c", "echo done"}, std::chrono::seconds(30));
    ASSERT_TRUE(quick) << quick.error().text();
    EXPECT_EQ(quick->stdout_text, "done\n");
}

// A stop's close grace when no process descriptor can be had (none left to
// open, as on a kernel without them): the wait still lasts until the end.
TEST(Process, EndedWithinWaitsWithoutAProcessDescriptor) {
    using namespace std::chrono_literals;
    desktop::block_on(desktop::sleep(0ms));  // the runtime's own descriptors, before none are left
    auto ending = sh("exec sleep 0.3");
    auto staying = sh("exec sleep 30");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit none = before;
    // A soft limit of 0 refuses new descriptors but leaves open ones usable. The hard limit is
    // unchanged, which allows the soft one to be raised again.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Both results are stored and checked only after the limit is restored. The first child ends
    // after 0.3 s, well within 60 s; the second sleeps 30 s and outlasts its 200 ms.
    const bool ended = desktop::block_on(desktop::ended_within(ending.pid(), 60s));
    const bool stayed = !desktop::block_on(desktop::ended_within(staying.pid(), 200ms));
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(ended) << "the process that ends within the limit is waited for";
    EXPECT_TRUE(stayed) << "one that outlives the limit is not";
    // A status is still there to collect, so the wait only watched the process.
    EXPECT_TRUE(ending.try_wait().value()) << "the wait did not reap it";
    ASSERT_TRUE(staying.kill());
    (void)staying.wait();
}

TEST(Process, ChildrenDoNotInheritTheApplicationsSecrets) {
    struct Case {
        const char* name;
        bool inherited;
        const char* why;
    };
    const Case cases[] = {
        {"DURADAVUZIDA_DB_KEY", false, "the database key stays in this process"},
        {"DURADAVUZIDA_ENGINE_SITE_URL", true, "the application's other variables are kept"},
        {"DISPLAY", true, "the engine needs the display variables"},
    };
    // The variables have to stay set until the child has run, so their guards are held here until
    // the test ends.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& c : cases) set.push_back(std::make_unique<ScopedEnv>(c.name, "value-of-test"));
    auto run = desktop::run_captured("/usr/bin/env", {});
    ASSERT_TRUE(run) << run.error().text();
    // The leading newline lets the first line match as well. Searching for
    // "\nDISPLAY=value-of-test\n" matches whole lines only, so a longer name ending in DISPLAY
    // does not count.
    const auto lines = "\n" + run->stdout_text;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lines.find("\n" + std::string(c.name) + "=value-of-test\n") != std::string::npos, c.inherited);
    }
}

TEST(Process, AChildGetsOnlyTheThreeStandardStreams) {
    // A listener and a connection of ours (close-on-exec), and a socket
    // opened without it, as a library might open one.
    auto listener = desktop::listen_loopback(0);
    ASSERT_TRUE(listener);
    int loose = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(loose, 0);
    boost::asio::io_context io;
    desktop::tcp::socket client(io);
    client.connect({boost::asio::ip::address_v4::loopback(), desktop::bound_port(listener->get())});
    // The script probes from 0 to this number plus 8, so a descriptor inherited under its own
    // number is seen. With a highest of 9 it checks 0 to 17.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));

    // Builtins only: the shell looks at its own table, opening nothing.
    const std::string script =
        "i=0; while [ $i -le " + std::to_string(highest + 8) + " ]; do [ -e /proc/self/fd/$i ] && printf '%s ' $i; i=$((i+1)); done";
    auto run = desktop::run_captured("/bin/sh", {"-c", script});
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_EQ(run->stdout_text, "0 1 2 ");
    ::close(loose);
}
