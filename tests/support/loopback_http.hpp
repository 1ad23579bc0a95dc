#pragma once

// A plain HTTP/1.1 client on one loopback connection, for tests that need
// exact control over what is sent (any Host, any Origin, a body that never
// ends) and over keep-alive.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // "" when absent; the name is matched without regard to case.
    std::string header(std::string_view name) const;
};

class LoopbackHttp {
public:
    // Connects to 127.0.0.1 at `port`; fails the test when it cannot.
    explicit LoopbackHttp(std::uint16_t port);
    ~LoopbackHttp();
    LoopbackHttp(const LoopbackHttp&) = delete;
    LoopbackHttp& operator=(const LoopbackHttp&) = delete;

    // Sends the bytes as they are.
    bool send_raw(std::string_view bytes);
    // Reads one answer; none when the server closed or `limit` passed first.
    std::optional<HttpAnswer> read_answer(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether the server closes the connection within `limit` (reading and dropping what it sends).
    bool closed_within(std::chrono::milliseconds limit);

    // One request with Host "127.0.0.1:<port>" unless `headers` names a Host;
    // a body gets its Content-Length.
    std::optional<HttpAnswer> request(std::string_view method, std::string_view target,
                                      std::vector<std::pair<std::string, std::string>> headers = {},
                                      std::optional<std::string> body = std::nullopt);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string pending_;
};

}  // namespace testsupport
