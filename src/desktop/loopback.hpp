#pragma once

// The loopback web front end: the interface's files, and the same IPC and
// events the window has, for a browser on this machine (tests, machines
// without a display). Listens on 127.0.0.1 only. The printed address carries
// a random token; its first load trades it for a session cookie (HttpOnly,
// SameSite=Strict), which every later request (modules, fonts, reloads, the
// IPC WebSocket) carries instead. Requests with another Origin are refused.
// Calls through it count as the window "main" on the application's origin.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/invoke.hpp"
#include "desktop/permissions.hpp"

namespace desktop {

// The port of a listening address "127.0.0.1:PORT" (0: any free port).
Result<std::uint16_t> parse_loopback_address(std::string_view text);

// What the front end holds for one page that reads slowly, and how long it waits for one that reads nothing.
struct PageLimits {
    // While more than this is unsent, the page's further calls wait unread in its socket, and what queues
    // behind the message being written stays within it: an event past it becomes one notice that the page
    // missed events, a large answer past it an error answer. A message that finds nothing queued joins
    // whatever its size.
    std::size_t queue = 64 * 1024 * 1024;
    // A message leaves in frames of this size; an answer of one frame always joins.
    std::size_t piece = 1024 * 1024;
    // A page over the queue limit that takes no byte for this long is cut off.
    std::chrono::milliseconds stall{10'000};
};

class LoopbackFrontEnd {
public:
    // Binds 127.0.0.1:`port` and serves on the runtime until `stop`; plugin
    // commands are checked against `authority`.
    static Result<LoopbackFrontEnd> start(AppHandle app, InvokeHandler handler,
                                          std::shared_ptr<const AssetTable> assets,
                                          std::shared_ptr<const CommandAuthority> authority, std::uint16_t port,
                                          PageLimits limits = {});

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // The address to open: the origin, "/?token=" and the token.
    std::string url() const;

    // Stops accepting and ends the open connections, pages' IPC sessions included.
    void stop() const;

private:
    struct Inner;
    explicit LoopbackFrontEnd(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
};

}  // namespace desktop
