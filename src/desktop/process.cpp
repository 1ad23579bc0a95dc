/*
 * Starts child processes with posix_spawn, follows each through a move-only handle, and can run a
 * tool to its end while collecting its output. Both spawn and run_captured go through
 * spawn_redirected, which prepares streams, descriptors, signals, arguments and environment. The
 * handle holds the process id and, once reaped, the exit status; kill, wait and try_wait consult
 * that status before any system call, so a reaped id is not used again. run_captured creates
 * pipes, spawns, drains both streams and then waits.
 */
#include "desktop/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/scope.hpp"

extern char** environ;

namespace desktop {
namespace {

// Sets at most one of the two fields: a tool that returns 3 gives code 3 and no signal, one ended
// by SIGKILL gives signal 9 and no code, so success() is false for both.
ExitStatus decode(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
    return status;
}

// The application's secrets: no child needs them, and a child's environment
// is readable by every process of the same user.
constexpr std::string_view SECRET_VARIABLES[] = {"DURADAVUZIDA_DB_KEY"};

bool is_secret(std::string_view entry) {
    // Compares the whole name before "=", so a longer variable that merely starts with a listed
    // name is kept. Without "=", find gives npos and the entire entry is the name.
    auto name = entry.substr(0, entry.find('='));
    for (auto secret : SECRET_VARIABLES)
        if (name == secret) return true;
    return false;
}

// The application's environment as the child gets it.
std::vector<char*> child_environment() {
    // Holds borrowed pointers into the application's environment, not copies, so use the result at
    // once, before anything changes a variable. The closing null pointer marks the end for
    // posix_spawn.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (!is_secret(*e)) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Releases the posix_spawn attribute objects on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    // Set only after the matching init succeeded, so the destructor does not destroy an object
    // that was never initialised.
    bool actions_ok = false;
    bool attr_ok = false;

    ~SpawnSetup() {
        if (actions_ok) posix_spawn_file_actions_destroy(&actions);
        if (attr_ok) posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

Result<Child> Child::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const SpawnOptions& options) {
    return spawn_redirected(program, args, options, -1, -1);
}

// The descriptors stdout_fd and stderr_fd become the child's streams 1 and 2; a negative one
// leaves that stream to the options. They stay open here and still belong to the caller.
Result<Child> Child::spawn_redirected(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const SpawnOptions& options, int stdout_fd, int stderr_fd) {
    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return fail(AppError::io_errno(rc));
    setup.actions_ok = true;
    if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) return fail(AppError::io_errno(rc));
    setup.attr_ok = true;

    const struct {
        bool null;
        int fd;
        int flags;
    } streams[] = {
        {options.null_stdin, 0, O_RDONLY},
        {options.null_stdout, 1, O_WRONLY},
        {options.null_stderr, 2, O_WRONLY},
    };
    // The child carries out file actions in the order they are added: null device first, then the
    // redirections, then the closing. A stream that is both nulled and redirected therefore ends
    // up redirected, and the source descriptors are still open when they are duplicated.
    for (const auto& stream : streams) {
        if (!stream.null) continue;
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions, stream.fd, "/dev/null", stream.flags, 0); rc != 0)
            return fail(AppError::io_errno(rc));
    }
    for (auto [from, to] : {std::pair{stdout_fd, 1}, std::pair{stderr_fd, 2}}) {
        if (from < 0) continue;
        if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, from, to); rc != 0)
            return fail(AppError::io_errno(rc));
    }
    // Only the three streams go to the child: a listener or a page's socket it
    // inherited would outlive the application, and another thread may have
    // opened a descriptor without close-on-exec a moment ago.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0)
        return fail(AppError::io_errno(rc));

    // The child starts with no blocked signals and SIGPIPE at its default,
    // whatever the application's threads have set for themselves.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv points into this string and into args, so both must stay alive and unchanged until the
    // spawn call returns. The const_cast only satisfies the signature; the strings are not written
    // to.
    std::string path = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(path.data());
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    auto env = child_environment();
    pid_t pid = -1;
    bool search = path.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), env.data())
                    : posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), env.data());
    // The posix_spawn functions return the error number itself and do not report through errno.
    if (rc != 0) return fail(AppError::io_errno(rc));
    return Child(pid);
}

// The source is reset to -1, so only one handle can ever reap the process; kill and wait on the
// emptied one fail with "no child process".
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

// A process this handle held before is neither killed nor reaped, so settle it before assigning
// over it.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Result<void> Child::kill() {
    if (pid_ <= 0) return fail("no child process");
    if (status_) return {};
    // ESRCH means that the process is already gone, which is what the caller wanted.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return fail(AppError::io_errno(errno));
    return {};
}

Result<ExitStatus> Child::wait() {
    if (pid_ <= 0) return fail("no child process");
    if (status_) return *status_;
    int raw = 0;
    for (;;) {
        pid_t reaped = ::waitpid(pid_, &raw, 0);
        if (reaped == pid_) break;
        // A signal handler that interrupts the call has not ended the child, so the wait starts
        // again.
        if (reaped < 0 && errno == EINTR) continue;
        return fail(AppError::io_errno(errno));
    }
    status_ = decode(raw);
    return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (pid_ <= 0) return fail("no child process");
    if (status_) return status_;
    int raw = 0;
    for (;;) {
        pid_t reaped = ::waitpid(pid_, &raw, WNOHANG);
        // Zero from WNOHANG means still running: a successful result holding an empty optional,
        // distinct from a failure.
        if (reaped == 0) return std::optional<ExitStatus>{};
        if (reaped == pid_) break;
        if (reaped < 0 && errno == EINTR) continue;
        return fail(AppError::io_errno(errno));
    }
    status_ = decode(raw);
    return status_;
}

Result<ExitStatus> Child::kill_and_wait() {
    // If the signal cannot be sent, this returns the error without waiting, since the wait could
    // then last as long as the process does.
    TRY(kill());
    return wait();
}

namespace {

// Reads both pipes to their end, whichever has data first; false when the
// deadline passed first.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        int wait_ms = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left becomes a 1 ms wait rather than an early timeout.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The cap keeps the value within int. A longer limit just takes more turns: 150,000 ms
            // is waited as 60,000, 60,000 and 30,000.
            wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, because the pipe may still hold data; only a read of zero
            // bytes marks the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto count = ::read(fds[i].fd, buf, sizeof buf);
            if (count > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                // The descriptor itself is closed by Pipes.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Closes the pipe ends it holds on every path.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};

    static void close_fd(int& fd) {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    ~Pipes() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    }
};

}  // namespace

Result<Output> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::optional<std::chrono::milliseconds> limit) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Counted from before the spawn, so the time to start the tool is part of the limit.
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    Pipes pipes;
    // Close-on-exec keeps the write ends out of children started meanwhile by other threads, which
    // would hold the streams open. If the second pipe fails, Pipes closes the first.
    if (::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0) return fail(AppError::io_errno(errno));
    SpawnOptions options;
    options.null_stdin = true;
    auto child = TRY(Child::spawn_redirected(program, args, options, pipes.out[1], pipes.err[1]));
    // A read that throws (out of memory) must not leave the tool running unreaped.
    base::ScopeExit reap([&child] { (void)child.kill_and_wait(); });
    // Only the child may hold the write ends, or the reads never see their end.
    Pipes::close_fd(pipes.out[1]);
    Pipes::close_fd(pipes.err[1]);
    Output output;
    if (!drain(pipes.out[0], pipes.err[0], output.stdout_text, output.stderr_text, deadline))
        return fail("timed out after " + std::to_string(limit->count()) + " ms");  // the guard kills and reaps
    reap.release();
    output.status = TRY(child.wait());
    return output;
}

}  // namespace desktop
