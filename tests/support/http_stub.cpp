/*
 * Runs a loopback HTTP server: an acceptor thread hands each connection to its own worker, which
 * reads one request, records it, asks the handler for a reply and sends it. The mutex guards the
 * recorded requests, the open descriptors and the worker list, which the acceptor, the workers and
 * the test's thread share. Stopping goes from the acceptor to the workers, so no worker can appear
 * while the others are being joined.
 */
#include "support/http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// The zeroed sin_port asks the kernel for a free port, and getsockname then tells which one was
// bound. The caller owns the returned descriptor.
int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return; without it SIGPIPE could end the test process.
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F
    // can have.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        default: return "Status";
    }
}

}  // namespace

std::string HttpStub::Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

HttpStub::HttpStub(Handler handler) : handler_(std::move(handler)) {
    // Listening before the thread starts means port_ is set when the constructor returns, and
    // early connections wait in the backlog.
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpStub::~HttpStub() {
    // stop_ is set before the shutdown wakes accept4, so the acceptor sees it and returns. The
    // listening descriptor is closed only after the join, since its number could otherwise be
    // reused while accept4 still uses it.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mu_);
        // Wakes workers blocked in recv or send. They are joined outside the lock because serve
        // takes mu_ at its end and would deadlock with a destructor still holding it.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::string HttpStub::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpStub::Request> HttpStub::requests() const {
    std::lock_guard lock(mu_);
    return seen_;
}

bool HttpStub::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return arrived_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
}

void HttpStub::accept_loop() {
    while (!stop_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop_) return;
            continue;
        }
        std::lock_guard lock(mu_);
        // Checked again because stop_ may have been set while accept4 was returning a connection.
        if (stop_) {
            ::close(fd);
            return;
        }
        // Replies leave at once: no delayed acknowledgement holds a small one back.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Registered under the same lock as the thread's start, so a worker that finishes quickly
        // can't try to remove its descriptor before it is listed.
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpStub::serve(int fd) {
    std::string data;
    char buf[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        // On a close or error before the blank line, end stays npos: nothing is recorded, the
        // handler isn't called and the connection just closes.
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    bool complete = end != std::string::npos;
    if (complete) {
        std::string_view head(data.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        req.method = std::string(first.substr(0, sp1));
        // For "GET / HTTP/1.1", sp1 is 3 and sp2 is 5, so the target is the one character at index
        // 4.
        req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t length = 0;
        // line_end is the CRLF before the line to read. With "GET / HTTP/1.1\r\nHost: a" it is 14,
        // the line starts at 16, and next is npos, which ends the loop after this header.
        while (line_end != std::string_view::npos && line_end < head.size()) {
            auto next = head.find("\r\n", line_end + 2);
            auto line = head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                                 : next - line_end - 2);
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                req.headers.emplace_back(name, std::string(value));
                if (lower(name) == "content-length") length = std::stoul(std::string(value));
            }
            line_end = next;
        }
        // The reads above may already have fetched part of the body. The rest is read up to
        // Content-Length; a peer that closes early leaves a shorter body.
        req.body = data.substr(end + 4);
        while (req.body.size() < length) {
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.body.append(buf, static_cast<std::size_t>(n));
        }
        {
            // The lock is released before the handler runs, so a slow handler doesn't hold up
            // other connections or requests().
            std::lock_guard lock(mu_);
            seen_.push_back(req);
        }
        arrived_.notify_all();
        Reply reply = handler_(req);
        if (reply.hang) {
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                // The short poll lets the loop notice stop_. Bytes that arrive are dropped, and a
                // peer that closes ends the wait.
                if (::poll(&p, 1, 20) > 0) {
                    if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
                }
            }
        } else {
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
            std::string body = reply.body;
            // Chunks replace `body`. The pieces "ab" and "c" announce a length of 3 but go out in
            // two sends; without the announcement, the close marks the end of the body.
            if (!reply.chunks.empty()) {
                body.clear();
                for (const auto& c : reply.chunks) body += c;
            }
            if (reply.chunks.empty() || reply.announce_length)
                out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            if (reply.chunks.empty()) {
                send_all(fd, out + body);
            } else if (send_all(fd, out)) {
                for (const auto& c : reply.chunks) {
                    if (stop_ || !send_all(fd, c)) break;
                    auto until = std::chrono::steady_clock::now() + reply.gap;
                    // Sleeps in short slices so that a long gap doesn't delay the destructor.
                    while (!stop_ && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Closing with unread bytes queued makes the kernel send a reset, which can
    // overtake the reply on its way through a proxy: read until the peer closes.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         !stop_ && std::chrono::steady_clock::now() < until;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready < 0 || (ready > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0)) break;
    }
    std::lock_guard lock(mu_);
    // Unlisted and closed under one lock, so the destructor can't shut down a number that has
    // since been reused for another descriptor.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
}

std::uint16_t unused_port() {
    std::uint16_t port = 0;
    int fd = listen_loopback(port);
    ::close(fd);
    return port;
}

}  // namespace testsupport
