#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread per connection,
// every answer closes its connection. The handler decides each reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class HttpStub {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent: origin form, or absolute form through an HTTP proxy
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        std::string header(std::string_view name) const;  // "" when absent
    };

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // Never answer (the connection stays open until the stub ends).
        bool hang = false;
        // Send the body in these pieces with a pause between them (no Content-Length when
        // `chunks` is set and `announce_length` is false).
        std::vector<std::string> chunks;
        std::chrono::milliseconds gap{0};
        bool announce_length = true;
    };

    using Handler = std::function<Reply(const Request&)>;

    explicit HttpStub(Handler handler);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;
    std::vector<Request> requests() const;
    // Waits until at least `count` requests have arrived (their handler may still run);
    // false when `limit` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<Request> seen_;
};

// A loopback port on which nothing listens (bound, then released).
std::uint16_t unused_port();

}  // namespace testsupport
