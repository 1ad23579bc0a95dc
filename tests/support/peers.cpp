/*
 * Runs real programs as child processes and makes sure that the port a test is given is served by
 * the child itself. Each server constructor hands start_listening a function that turns a port
 * into a command line, writing a configuration first where one is needed. start_listening spawns
 * the child and lets listens compare the kernel's listening sockets with the child's open
 * descriptors. A PeerProcess kills and reaps its child when destroyed, so code that has already
 * reaped one must call forget, or the destructor could signal a reused pid.
 */
#include "support/peers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_stub.hpp"

extern char** environ;

namespace testsupport {

namespace {

// The inodes of the sockets listening on 127.0.0.1:port, from the kernel's table.
std::vector<std::string> listening_inodes(std::uint16_t port) {
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::vector<std::string> inodes;
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Splitting at white space works because the two queue sizes, like the timer and its
        // expiry, are joined by a colon into one field; the inode is therefore the tenth.
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is a listening socket; connections accepted on the same port share the local
        // address but have other states.
        if (address == local && state == "0A") inodes.push_back(inode);
    }
    return inodes;
}

// Whether process `pid` holds one of the sockets `inodes` names.
bool holds_socket(pid_t pid, const std::vector<std::string>& inodes) {
    // With an error code, a process whose descriptors cannot be listed gives an empty range and so
    // the answer false, not an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor closed since the listing gives an empty target, which matches no inode.
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

}  // namespace

// The body runs before the deadline is tested, so even a limit of zero gets one check.
bool listens(PeerProcess& proc, std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        // With WNOHANG this gives 0 while the child runs and its pid once it has ended. That call
        // also reaps it, so the pid must be forgotten at once.
        if (::waitpid(proc.pid(), &status, WNOHANG) == proc.pid()) {
            proc.forget();
            return false;
        }
        if (holds_socket(proc.pid(), listening_inodes(port))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

namespace {

// Starts the peer that `argv_for(port)` runs, on a fresh port, until it is the one listening there.
template <class ArgvFor>
std::uint16_t start_listening(std::optional<PeerProcess>& proc, const std::filesystem::path& log, const char* what,
                              ArgvFor argv_for) {
    // Another process can take the port before the peer binds it, so a failed try starts over with
    // a new port, four tries in all. argv_for runs each time, which lets it rewrite the
    // configuration for that port.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto port = unused_port();
        proc.emplace(argv_for(port), log);
        // A peer still starting on a loaded machine is waited for, not started again.
        if (listens(*proc, port, std::chrono::seconds(20))) return port;
        // Kills and reaps a peer that is still running before the next one uses the same log.
        proc.reset();
    }
    throw std::runtime_error(std::string(what) + " did not start");
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, const std::filesystem::path& log) {
    // posix_spawnp takes a null-terminated array of pointers. These point into the strings of
    // argv, which must stay unchanged until the call returns.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in order in the child: the log becomes descriptor 1 before 2 is made a copy
    // of it. Appending keeps the output of earlier tries on the same log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number. Throwing here skips the destructor, which has no
    // child to reap.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

int run_to_end(std::vector<std::string> argv, const std::filesystem::path& log) {
    PeerProcess p(std::move(argv), log);
    int status = 0;
    ::waitpid(p.pid(), &status, 0);
    // The child is already reaped, so the destructor of p must not signal its pid.
    p.forget();
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PeerProcess::~PeerProcess() {
    // The guard matters beyond saving work: kill with -1 would signal every process this user may
    // signal, and with 0 the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Runs before the base destructor, which would kill at once; the forget at the end leaves that one
// nothing to do.
AppProcess::~AppProcess() {
    if (pid() <= 0) return;
    ::kill(pid(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means still running. The pid, once reaped, or -1 on an error ends the loop.
    while (::waitpid(pid(), &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid(), SIGKILL);
            ::waitpid(pid(), &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    forget();
}

// The option -d keeps tinyproxy in the foreground, so the spawned pid is the one that holds the
// listening socket, as listens requires.
Tinyproxy::Tinyproxy(std::optional<Credentials> auth) {
    port_ = start_listening(proc_, dir_ / "out.log", "tinyproxy", [&](std::uint16_t port) {
        std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Connect\nDisableViaHeader Yes\n";
        if (auth) conf += "BasicAuth " + auth->user + " " + auth->pass + "\n";
        write_file(dir_ / "tinyproxy.conf", conf);
        return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()};
    });
}

std::string Tinyproxy::log() const { return read_file(dir_ / "out.log"); }

void make_self_signed(const std::filesystem::path& dir) {
    // The key is left unencrypted (-nodes) so that a server can load it without a passphrase. The
    // address also goes into subjectAltName, where TLS clients look for it.
    if (run_to_end({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                    (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                   dir / "gen.log") != 0)
        throw std::runtime_error("openssl req failed");
}

V2rayServer::V2rayServer(std::string protocol, std::optional<Credentials> account, bool tls) {
    nlohmann::json settings = nlohmann::json::object();
    if (protocol == "socks") {
        settings["udp"] = false;
        settings["auth"] = account ? "password" : "noauth";
    }
    if (account) settings["accounts"] = nlohmann::json::array({{{"user", account->user}, {"pass", account->pass}}});
    nlohmann::json inbound = {{"listen", "127.0.0.1"}, {"protocol", protocol}, {"settings", settings}};
    if (tls) {
        make_self_signed(dir_.path());
        inbound["streamSettings"] = {
            {"security", "tls"},
            {"tlsSettings",
             {{"certificates", nlohmann::json::array({{{"certificateFile", (dir_ / "cert.pem").string()},
                                                       {"keyFile", (dir_ / "key.pem").string()}}})}}}};
    }
    port_ = start_listening(proc_, dir_ / "out.log", "v2ray", [&](std::uint16_t port) {
        // The inbound is captured by reference, so a later try overwrites the port of the one
        // before.
        inbound["port"] = port;
        nlohmann::json config = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds", nlohmann::json::array({inbound})},
            {"outbounds", nlohmann::json::array({{{"protocol", "freedom"}}})},
        };
        write_file(dir_ / "server.json", config.dump());
        return std::vector<std::string>{"v2ray", "-config", (dir_ / "server.json").string()};
    });
    // v2ray accepts on its port before its start has finished, which it logs: a connection in between
    // can be closed unanswered.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The text before and after the version number is searched for separately, so any version
    // matches.
    auto started = [this] {
        auto log = read_file(dir_ / "out.log");
        auto line = log.find("v2ray.com/core: V2Ray ");
        return line != std::string::npos && log.find(" started", line) != std::string::npos;
    };
    while (!started()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("v2ray did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SelfSignedTlsServer::SelfSignedTlsServer() {
    auto key = (dir_ / "key.pem").string();
    auto cert = (dir_ / "cert.pem").string();
    // The files must exist before the server starts, since it loads them at startup. As proc_ is
    // declared after dir_, the server is also gone before the directory object is destroyed.
    make_self_signed(dir_.path());
    port_ = start_listening(proc_, dir_ / "out.log", "openssl s_server", [&](std::uint16_t port) {
        return std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                        "-cert", cert, "-key", key, "-www"};
    });
}

}  // namespace testsupport
