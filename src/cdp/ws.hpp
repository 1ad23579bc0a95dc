#pragma once

// The WebSocket client of the DevTools connections, on the async runtime.
// It talks to loopback endpoints only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cdp/protocol.hpp"
#include "desktop/task.hpp"
#include "base/result.hpp"

namespace cdp {

// Where a DevTools WebSocket URL points.
struct WsEndpoint {
    std::string authority;  // host and port as written, sent as the Host header
    std::uint16_t port = 0;
    std::string target;     // path and query, at least "/"
};

// Only ws://127.0.0.1:<port>/... and ws://localhost:<port>/... are taken.
Result<WsEndpoint> parse_ws_url(std::string_view url);

struct WsIncoming {
    enum class Kind { Text, Binary, Ended, TimedOut, Failed };
    Kind kind = Kind::Ended;
    std::string data;  // the text of a Text message, the client's error text for Failed
};

// One open connection. Its operations run one at a time, inside one task;
// an abort of that task ends the pending operation and drops the connection.
class WsConnection {
public:
    ~WsConnection();
    WsConnection(WsConnection&&) noexcept;
    WsConnection& operator=(WsConnection&&) noexcept;

    // Connects and completes the opening handshake within `limit` (default
    // settings: no subprotocol, no extra headers). Errors are the client's own texts.
    static desktop::Task<Result<WsConnection>> open(std::string url, Clock::duration limit);

    // One text frame, written whole before this completes.
    desktop::Task<Result<void>> send_text(std::string text);

    // The next message. A close frame or the end of the stream is Ended;
    // with a limit, TimedOut when nothing arrives in time.
    desktop::Task<WsIncoming> read(std::optional<Clock::duration> limit);

    // Sends a close frame without status code and waits at most `limit` for
    // the peer's; the outcome is not reported.
    desktop::Task<void> close(Clock::duration limit);

private:
    struct Impl;
    explicit WsConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace cdp
