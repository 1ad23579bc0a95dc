#pragma once

// HTTPS on 127.0.0.1 for tests: a certificate authority of the test's own and
// a server certificate for 127.0.0.1, both made with `openssl`, and a TLS
// front that relays each connection's plain bytes to a loopback HTTP server
// (an HttpStub). Clients trust it only through the CA file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TlsFront {
public:
    // Writes the CA and the server's key and certificate into `dir`.
    TlsFront(std::uint16_t backend_port, const std::filesystem::path& dir);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;
    // The CA certificate (PEM) that signed the server's.
    const std::filesystem::path& ca_file() const { return ca_file_; }

private:
    void accept_loop();
    void relay(int client);

    std::uint16_t backend_port_;
    std::filesystem::path ca_file_;
    void* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

}  // namespace testsupport
