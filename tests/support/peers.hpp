#pragma once

// Real network peers for tests, each on 127.0.0.1 at a fresh port, stopped
// (SIGKILL, reaped) when the object goes away.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

// A child process, output to `log` (or discarded).
class PeerProcess {
public:
    PeerProcess(std::vector<std::string> argv, const std::filesystem::path& log = "/dev/null");
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    pid_t pid() const { return pid_; }
    // After the caller reaped it.
    void forget() { pid_ = -1; }

private:
    pid_t pid_ = -1;
};

// The application as a child: when dropped it is asked to quit (SIGTERM: it stops what it started within its
// 8 s stop) and given 10 s to exit before it is killed.
class AppProcess : public PeerProcess {
public:
    using PeerProcess::PeerProcess;
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
};

// Whether `proc` listens on 127.0.0.1:port within `limit`. Something else accepting there is not
// enough: a port found free can be taken by a parallel test's peer before ours binds it. A peer that
// ended (its bind failed) is reaped, and answers false at once.
bool listens(PeerProcess& proc, std::uint16_t port, std::chrono::milliseconds limit);

// Runs a program to its end; its exit status, or -1.
int run_to_end(std::vector<std::string> argv, const std::filesystem::path& log = "/dev/null");

struct Credentials {
    std::string user;
    std::string pass;
};

// tinyproxy as an HTTP proxy, with BasicAuth when credentials are given
// (tinyproxy takes only plain words as user name and password).
class Tinyproxy {
public:
    explicit Tinyproxy(std::optional<Credentials> auth);
    std::uint16_t port() const { return port_; }
    // Its log: every connection and request it handled.
    std::string log() const;

private:
    TempDir dir_{"tinyproxy"};
    std::uint16_t port_ = 0;
    std::optional<PeerProcess> proc_;
};

// v2ray with one inbound of `protocol` ("socks" or "http") with these accounts, going out direct;
// with `tls`, the inbound speaks TLS with a self-signed certificate for 127.0.0.1 (cert_path()).
class V2rayServer {
public:
    V2rayServer(std::string protocol, std::optional<Credentials> account, bool tls = false);
    std::uint16_t port() const { return port_; }
    std::filesystem::path cert_path() const { return dir_ / "cert.pem"; }

private:
    TempDir dir_{"v2ray"};
    std::uint16_t port_ = 0;
    std::optional<PeerProcess> proc_;
};

// A self-signed certificate for 127.0.0.1 (cert.pem, key.pem) in `dir`.
void make_self_signed(const std::filesystem::path& dir);

// `openssl s_server -www` with a self-signed certificate for 127.0.0.1.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer();
    std::uint16_t port() const { return port_; }

private:
    TempDir dir_{"tls"};
    std::uint16_t port_ = 0;
    std::optional<PeerProcess> proc_;
};

}  // namespace testsupport
