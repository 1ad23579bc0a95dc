/*
 * Ends TLS on a loopback port and passes the decrypted bytes to and from the backend port, without
 * looking at the HTTP inside. One thread accepts clients and starts a relay thread for each. The
 * threads share stop_ and, under mu_, the lists of workers and open descriptors, which the
 * destructor uses to wake and join them.
 */
#include "support/tls_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <openssl/ssl.h>

#include "support/peers.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

void make_certificates(const fs::path& dir) {
    if (run_to_end({"bash", TEST_SOURCE_DIR "/support/test-certificates", dir.string()}) != 0)
        throw std::runtime_error("openssl failed to make the test certificates");
}

// send may take only part of the data: if it takes 10000 of 16384 bytes, the next round sends the
// other 6384. MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TlsFront::TlsFront(std::uint16_t backend_port, const fs::path& dir) : backend_port_(backend_port) {
    fs::create_directories(dir);
    make_certificates(dir);
    ca_file_ = dir / "ca.pem";
    auto* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, (dir / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test server certificate");
    ctx_ = ctx;

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, so the system picks a free port and getsockname reads
    // back which one.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen for the TLS front");
    port_ = ntohs(addr.sin_port);
    // Started last, because the new thread uses ctx_ and listen_fd_ right away.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsFront::~TlsFront() {
    // Set before the shutdown below, so that the accept it wakes finds the flag and returns
    // instead of trying again.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        // The acceptor has been joined, so no worker can be added any more. The threads are moved
        // out and joined after the lock is released, because each relay takes mu_ on its way out
        // and would otherwise deadlock.
        std::lock_guard lock(mu_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    // Freed only after the joins, since the relays create their sessions from it.
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsFront::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsFront::accept_loop() {
    while (!stop_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_) return;
            continue;
        }
        // Held until both the descriptor and the thread are recorded; a relay that ends at once
        // waits here before removing its descriptor.
        std::lock_guard lock(mu_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { relay(fd); });
    }
}

void TlsFront::relay(int client) {
    // TLS writes go through write(2): a client that hangs up mid-answer ends this relay, not the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, client);
    int backend = -1;
    if (SSL_accept(ssl) == 1) {
        backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(backend_port_);
        if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            {
                std::lock_guard lock(mu_);
                // Listed so that the destructor can also shut down this side of the relay.
                open_fds_.push_back(backend);
            }
            char buf[16384];
            bool open = true;
            while (open && !stop_) {
                pollfd fds[] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
                // Bytes that OpenSSL has already decrypted no longer show up on the socket, so
                // poll is skipped while some are pending. Otherwise the 50 ms timeout bounds how
                // long a quiet relay takes to notice stop_.
                if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 50) <= 0) continue;
                if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) {
                        ::shutdown(backend, SHUT_WR);
                        fds[0].fd = -1;
                    } else if (!write_all(backend, buf, static_cast<std::size_t>(n))) {
                        open = false;
                    }
                }
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    auto n = ::recv(backend, buf, sizeof buf, 0);
                    // The backend's end of stream, a receive error or a failed TLS write ends the
                    // relay.
                    if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) open = false;
                }
            }
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    // Descriptors leave the list before they are closed, under the lock the destructor holds while
    // shutting them down, so it cannot hit a number that has been reused. backend is still -1 when
    // the handshake failed.
    std::lock_guard lock(mu_);
    for (int fd : {client, backend}) {
        if (fd < 0) continue;
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
    }
}

}  // namespace testsupport
