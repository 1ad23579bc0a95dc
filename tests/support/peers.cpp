#include "support/peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_stub.hpp"

extern char** environ;

namespace testsupport {

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

PeerProcess::PeerProcess(std::vector<std::string> argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

int run_to_end(std::vector<std::string> argv, const std::filesystem::path& log) {
    PeerProcess p(std::move(argv), log);
    int status = 0;
    ::waitpid(p.pid(), &status, 0);
    p.forget();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PeerProcess::~PeerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

Tinyproxy::Tinyproxy(std::optional<Credentials> auth) : port_(unused_port()) {
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Connect\nDisableViaHeader Yes\n";
    if (auth) conf += "BasicAuth " + auth->user + " " + auth->pass + "\n";
    write_file(dir_ / "tinyproxy.conf", conf);
    proc_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()},
                  dir_ / "out.log");
    if (!wait_for_port(port_, std::chrono::seconds(5))) throw std::runtime_error("tinyproxy did not start");
}

std::string Tinyproxy::log() const { return read_file(dir_ / "out.log"); }

void make_self_signed(const std::filesystem::path& dir) {
    if (run_to_end({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                    (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                   dir / "gen.log") != 0)
        throw std::runtime_error("openssl req failed");
}

V2rayServer::V2rayServer(std::string protocol, std::optional<Credentials> account, bool tls) : port_(unused_port()) {
    nlohmann::json settings = nlohmann::json::object();
    if (protocol == "socks") {
        settings["udp"] = false;
        settings["auth"] = account ? "password" : "noauth";
    }
    if (account) settings["accounts"] = nlohmann::json::array({{{"user", account->user}, {"pass", account->pass}}});
    nlohmann::json inbound = {{"listen", "127.0.0.1"}, {"port", port_}, {"protocol", protocol}, {"settings", settings}};
    if (tls) {
        make_self_signed(dir_.path());
        inbound["streamSettings"] = {
            {"security", "tls"},
            {"tlsSettings",
             {{"certificates", nlohmann::json::array({{{"certificateFile", (dir_ / "cert.pem").string()},
                                                       {"keyFile", (dir_ / "key.pem").string()}}})}}}};
    }
    nlohmann::json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", nlohmann::json::array({inbound})},
        {"outbounds", nlohmann::json::array({{{"protocol", "freedom"}}})},
    };
    write_file(dir_ / "server.json", config.dump());
    proc_.emplace(std::vector<std::string>{"v2ray", "-config", (dir_ / "server.json").string()}, dir_ / "out.log");
    if (!wait_for_port(port_, std::chrono::seconds(5))) throw std::runtime_error("v2ray did not start");
}

SelfSignedTlsServer::SelfSignedTlsServer() : port_(unused_port()) {
    auto key = (dir_ / "key.pem").string();
    auto cert = (dir_ / "cert.pem").string();
    make_self_signed(dir_.path());
    proc_.emplace(std::vector<std::string>{"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_),
                                           "-cert", cert, "-key", key, "-www"},
                  dir_ / "out.log");
    if (!wait_for_port(port_, std::chrono::seconds(5))) throw std::runtime_error("openssl s_server did not start");
}

}  // namespace testsupport
