#pragma once

// The local agent API server: HTTP/1.1 on 127.0.0.1 only, on the runtime,
// one strand per connection, keep-alive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/files.hpp"
#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"

namespace mcp::api {

struct ServerLimits {
    std::size_t body_bytes = 64 * 1024;
    std::size_t header_bytes = 16 * 1024;
    // A connection that sends no complete request for this long is closed.
    std::chrono::steady_clock::duration idle = std::chrono::seconds(30);
};

// A bound loopback listener, not yet accepting.
class Listener {
public:
    struct Socket;

    // 127.0.0.1 at `port` (0: any free port); fails with the I/O error.
    static Result<Listener> bind(std::uint16_t port);
    // A socket already listening on 127.0.0.1 (the hub's).
    static Listener adopt(base::UniqueFd socket);

    std::uint16_t port() const;

    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    ~Listener();

private:
    friend desktop::Task<void> run(desktop::AppHandle app, Listener listener, ServerLimits limits);
    explicit Listener(std::unique_ptr<Socket> socket);
    std::unique_ptr<Socket> socket_;
};

// Accepts and serves connections of our own user until the task is aborted
// or the listener fails (logged); the open connections end with it.
desktop::Task<void> run(desktop::AppHandle app, Listener listener, ServerLimits limits = {});

// Serves on the socket the managed hub bound at start (binding its port
// again when the hub holds none); a failure to bind is logged and ends the task.
desktop::Task<void> serve(desktop::AppHandle app);

}  // namespace mcp::api
