#pragma once

// A WebSocket peer on 127.0.0.1 for tests: each connection is accepted and
// handed to the handler on a thread of its own. Synchronous: tests only.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class WsPeer {
public:
    class Session {
    public:
        virtual ~Session() = default;
        // The next text message; none once the client has gone (or closed).
        virtual std::optional<std::string> read_text() = 0;
        virtual void send_text(std::string_view text) = 0;
        virtual void send_binary(std::string_view bytes) = 0;
        // A close frame; the client's answer is awaited.
        virtual void close() = 0;
        // Ends the TCP connection without a close frame.
        virtual void drop() = 0;
    };
    using Handler = std::function<void(Session&)>;

    explicit WsPeer(Handler handler);
    ~WsPeer();
    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/devtools/browser/peer") const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
