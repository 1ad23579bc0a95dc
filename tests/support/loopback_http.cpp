/*
 * Speaks HTTP/1.1 over a single connection that can carry several exchanges. request() builds the
 * text, sends it with send_raw and reads the reply with read_answer, while tests that need
 * malformed or partial input call those two directly. Bytes received beyond one answer stay in
 * pending_ for the next read, so answers must be read in the order they were asked for.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/text.hpp"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped because poll takes a negative timeout as "wait forever". With 0 it still picks up
    // data that has already arrived.
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (base::iequals_ascii(k, name)) return v;
    return "";
}

LoopbackHttp::LoopbackHttp(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
}

LoopbackHttp::~LoopbackHttp() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackHttp::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<HttpAnswer> LoopbackHttp::read_answer(std::chrono::milliseconds limit) {
    // One deadline covers head and body together, so a server that trickles bytes can't extend the
    // wait.
    const auto deadline = Clock::now() + limit;
    // Reads more into `pending_`; false on close, error or time-out.
    auto more = [&] {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        char buf[16384];
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    // Looks in pending_ before reading, as the whole answer may be there already. On a time-out
    // the partial bytes stay, and a later call goes on from them.
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return std::nullopt;

    HttpAnswer answer;
    std::string_view head(pending_.data(), end);
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
    // 404.
    answer.status = std::atoi(std::string(status_line.substr(status_line.find(' ') + 1, 3)).c_str());
    std::size_t length = 0;
    while (line_end != std::string_view::npos) {
        // Cuts off the line just handled and finds the next end before the line is examined, so
        // the `continue` below can't repeat a line.
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        auto line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string value(base::trim(line.substr(colon + 1)));
        if (base::iequals_ascii(name, "content-length")) length = std::strtoull(value.c_str(), nullptr, 10);
        answer.headers.emplace_back(std::move(name), std::move(value));
    }
    const auto body_at = end + 4;
    // With the blank line's CRLF pair found at 40 and a length of 5, the body starts at 44 and 49
    // bytes are needed.
    while (pending_.size() < body_at + length)
        if (!more()) return std::nullopt;
    answer.body = pending_.substr(body_at, length);
    // Removes just this answer; what follows belongs to the next one on the kept-alive connection.
    pending_.erase(0, body_at + length);
    return answer;
}

bool LoopbackHttp::closed_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        char buf[4096];
        // A reset counts as closed too, since recv then returns a negative value. Received data
        // doesn't end the wait or move the deadline.
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
}

std::optional<HttpAnswer> LoopbackHttp::request(std::string_view method, std::string_view target,
                                                std::vector<std::pair<std::string, std::string>> headers,
                                                std::optional<std::string> body) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [k, v] : headers) has_host = has_host || base::iequals_ascii(k, "host");
    if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    // An empty body still sends "Content-Length: 0"; passing no body sends no such header.
    if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    text += "\r\n";
    if (body) text += *body;
    if (!send_raw(text)) return std::nullopt;
    return read_answer();
}

}  // namespace testsupport
