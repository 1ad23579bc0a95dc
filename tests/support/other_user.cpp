/*
 * Lets a test see how the program treats a process of another user. Forked children drop to that
 * user, then connect, listen, or open and lock a file, and report back through pipes and exit
 * codes. The parent closes its copies of the child's pipe ends right after the fork, because the
 * end of a pipe shows only once every write end is closed. Switching needs the right to change
 * user and group ids; without it the child exits and the results say so.
 */
#include "support/other_user.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// Exit code for a child that could not change user, kept apart from the codes for later failures.
constexpr int CANNOT_SWITCH = 90;

gid_t other_gid() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

// In the forked child: only calls that are safe after fork in a threaded process.
bool become_other_user(uid_t uid, gid_t gid) {
    // Groups go first: once the user id has changed, the process no longer has the right to change
    // them. Setting the real, effective and saved ids together leaves no way back to the old user.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
           ::geteuid() == uid;
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Both pipes, or neither.
bool two_pipes(int (&first)[2], int (&second)[2], int flags) {
    if (::pipe2(first, flags) != 0) return false;
    if (::pipe2(second, flags) == 0) return true;
    ::close(first[0]);
    ::close(first[1]);
    return false;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

// Returns once every write end is closed, so a child that dies early gives a short or empty result
// and not a hang.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

uid_t other_uid() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

OtherUserAnswer request_as_other_user(std::uint16_t port, std::string_view request) {
    // Looked up before the fork: getpwnam may take locks that another thread held at that moment,
    // and these would stay locked in the child.
    const uid_t uid = other_uid();
    const gid_t gid = other_gid();
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (!become_other_user(uid, gid)) ::_exit(CANNOT_SWITCH);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto at = loopback(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(91);
        // Makes a read that waits five seconds fail with EAGAIN, which the loop reports as 92: the
        // server kept the connection open.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        write_all(fd, request.data(), request.size());
        char buf[4096];
        for (;;) {
            auto n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ::_exit(92);  // still open, no close
            if (n <= 0) ::_exit(0);
            write_all(out[1], buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[1]);
    OtherUserAnswer answer;
    if (pid < 0) {
        ::close(out[0]);
        return answer;
    }
    // Read before waitpid: a child with more output than the pipe holds would block on writing
    // while the parent waited for its exit.
    answer.received = read_to_end(out[0]);
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as -1, which leaves all three flags false.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    answer.switched = code != CANNOT_SWITCH && code != -1;
    // Code 91 means switched but not connected, 92 means connected but not closed, and 0 sets all
    // three flags.
    answer.connected = answer.switched && code != 91;
    answer.closed = code == 0;
    return answer;
}

// The child binds a port of the kernel's choosing and sends its number back as raw bytes, then
// answers each client with the same reply until it is killed. The constructor returns after listen
// has succeeded, so a test can connect at once.
OtherUserListener::OtherUserListener(std::string_view reply) {
    const uid_t uid = other_uid();
    const gid_t gid = other_gid();
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(out[0]);
        if (!become_other_user(uid, gid)) ::_exit(CANNOT_SWITCH);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto at = loopback(0);
        socklen_t length = sizeof at;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            ::_exit(91);
        const std::uint16_t bound = ntohs(at.sin_port);
        write_all(out[1], reinterpret_cast<const char*>(&bound), sizeof bound);
        ::close(out[1]);
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            char buf[4096];
            (void)::read(client, buf, sizeof buf);
            write_all(client, reply.data(), reply.size());
            ::close(client);
        }
    }
    ::close(out[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        return;
    }
    auto bytes = read_to_end(out[0]);
    ::close(out[0]);
    // If the child failed before reporting, nothing was read and port_ stays as it was.
    if (bytes.size() == sizeof port_) std::memcpy(&port_, bytes.data(), sizeof port_);
}

OtherUserListener::~OtherUserListener() {
    // The guard matters: kill with 0 would signal the test's own process group, and with -1 every
    // process it may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

OtherUserOpenFile::OtherUserOpenFile(const std::filesystem::path& path) {
    const uid_t uid = other_uid();
    const gid_t gid = other_gid();
    int commands[2], answers[2];
    if (!two_pipes(commands, answers, 0)) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(commands[1]);
        ::close(answers[0]);
        if (!become_other_user(uid, gid)) ::_exit(CANNOT_SWITCH);
        const int fd = ::open(path.c_str(), O_RDONLY);
        char answer = fd >= 0 ? '1' : '0';
        write_all(answers[1], &answer, 1);
        // Each byte asks for the lock; the end of the pipe ends the process, and the descriptor with it.
        char command = 0;
        while (::read(commands[0], &command, 1) == 1) {
            // LOCK_NB makes a lock held elsewhere answer '0' at once, where a blocking call would
            // leave the parent waiting for its byte. A file that failed to open gives '0' as well.
            answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            write_all(answers[1], &answer, 1);
        }
        ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
    char answer = 0;
    // Waits for the child's first byte, so the open has been tried by the time the constructor
    // returns. A child that could not switch user closes the pipe, and the read returns 0.
    opened_ = pid_ > 0 && ::read(answers_, &answer, 1) == 1 && answer == '1';
}

bool OtherUserOpenFile::lock() {
    // The child doesn't look at the byte's value; its arrival is the request. The same variable
    // then takes the answer.
    char answer = 'l';
    if (::write(commands_, &answer, 1) != 1) return false;
    return ::read(answers_, &answer, 1) == 1 && answer == '1';
}

OtherUserOpenFile::~OtherUserOpenFile() {
    // Closing the command pipe ends the child's read loop. It has to come before waitpid, which
    // would otherwise wait for a child that is itself waiting.
    if (commands_ >= 0) ::close(commands_);
    if (answers_ >= 0) ::close(answers_);
    if (pid_ <= 0) return;
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Leaves a lock held by a process other than the one that took it. An flock lock belongs to the
// open file description, which fork shares: the first child locks the file, forks a second and
// exits, and the second keeps the lock through the inherited descriptor.
HandedOnLock::HandedOnLock(const std::filesystem::path& path, bool as_other_user) {
    const uid_t uid = other_uid();
    const gid_t gid = other_gid();
    // Kept from the processes the test starts later, which would hold the child on.
    int release[2], ready[2];
    if (!two_pipes(release, ready, O_CLOEXEC)) return;
    locker_ = ::fork();
    if (locker_ == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        if (as_other_user && !become_other_user(uid, gid)) ::_exit(CANNOT_SWITCH);
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
        const pid_t child = ::fork();
        if (child < 0) ::_exit(1);
        if (child == 0) {
            const char answer = '1';
            write_all(ready[1], &answer, 1);
            for (char byte = 0;;) {
                auto n = ::read(release[0], &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                // The release pipe has ended, so the process exits, and its copy of the locked
                // descriptor closes with it.
                if (n <= 0) ::_exit(0);
            }
        }
        ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    release_ = release[1];
    ended_ = ready[0];
    if (locker_ < 0) return;
    int status = 0;
    while (::waitpid(locker_, &status, 0) < 0 && errno == EINTR) {
    }
    char answer = 0;
    // Exit status 0 shows that the lock was taken and the second fork worked; the '1' comes from
    // the process that now holds the lock. By then the first child has been reaped.
    held_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::read(ended_, &answer, 1) == 1 && answer == '1';
}

HandedOnLock::~HandedOnLock() {
    if (release_ >= 0) ::close(release_);
    if (ended_ < 0) return;
    // The holder is a grandchild, so waitpid can't be used on it. It keeps the write end of this
    // pipe until it exits, and the end of the pipe shows that it has gone.
    for (char byte = 0;;) {
        auto n = ::read(ended_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(ended_);
}

}  // namespace testsupport
