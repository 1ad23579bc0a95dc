#pragma once

// Child processes. Only the owner of a Child reaps it: nothing in the
// application waits for arbitrary children or reaps on SIGCHLD. Dropping a
// Child neither kills nor reaps its process; stopping one is a decision,
// written where it is taken.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/task.hpp"

namespace desktop {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

struct SpawnOptions {
    // Where the child's standard streams go: inherited, or the null device.
    bool null_stdin = false;
    bool null_stdout = false;
    bool null_stderr = false;

    static SpawnOptions discard_output() { return {false, true, true}; }
};

struct Output;

class Child {
public:
    // Starts `program` with `args` (argv[1..]; argv[0] is the program as
    // given), the application's environment without its secrets (the
    // database key) and the application's working folder. A program without
    // "/" is looked up on PATH. Fails with the system's error, as Io.
    static Result<Child> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const SpawnOptions& options = {});

    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() = default;

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }

    // SIGKILL. A process already reaped through this handle is left alone
    // (its id may belong to another process by now) and counts as success.
    Result<void> kill();
    // Blocks until the process ends and reaps it; later calls return the same status.
    Result<ExitStatus> wait();
    // Reaps the process when it has ended, without blocking; none while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // kill() then wait(). Fit for a runtime worker and for a clean-up guard:
    // SIGKILL cannot be caught or delayed, so the wait lasts only while the
    // system tears the process down.
    Result<ExitStatus> kill_and_wait();

private:
    friend Result<Output> run_captured(const std::filesystem::path&, const std::vector<std::string>&,
                                       std::optional<std::chrono::milliseconds>);
    static Result<Child> spawn_redirected(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const SpawnOptions& options, int stdout_fd, int stderr_fd);
    explicit Child(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Waits until the process `pid` (ours or not) has ended, at most `limit`,
// without reaping it: true once it has ended or is gone. Woken by the end
// itself, not by looking again and again, unless no process descriptor can
// be had.
Task<bool> ended_within(pid_t pid, std::chrono::steady_clock::duration limit);

// What a tool run to its end printed, and how it ended.
struct Output {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs `program` to its end with standard input from the null device and
// both output streams captured (read together, so a tool filling one never
// blocks on the other). With a `limit`, a tool still running then is killed
// and reaped, and the run fails with "timed out after <n> ms".
Result<Output> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace desktop
