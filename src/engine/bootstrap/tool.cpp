#include "engine/bootstrap/tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace engine::bootstrap::tool {
namespace {

std::string system_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads both pipes to their end, whichever has data first, so that a tool
// filling one of them never blocks on the other.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::expected<Exit, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                     bool capture) {
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
    };
    if (capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        int e = errno;
        close_all();
        return std::unexpected(system_error_text(e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }

    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int* fd : {&out_pipe[1], &err_pipe[1]})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
    if (rc != 0) {
        close_all();
        return std::unexpected(system_error_text(rc));
    }

    Exit exit;
    if (capture) drain(out_pipe[0], err_pipe[0], exit.stdout_text, exit.stderr_text);
    close_all();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(system_error_text(errno));
    }
    exit.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return exit;
}

}  // namespace

std::expected<Exit, std::string> run_captured(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) {
    return run(program, args, true);
}

std::expected<Exit, std::string> run_inherited(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
    return run(program, args, false);
}

}  // namespace engine::bootstrap::tool
