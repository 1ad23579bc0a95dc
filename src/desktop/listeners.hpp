#pragma once

// Loopback listeners of our own: close-on-exec sockets, and an accept that
// keeps going through the errors a busy or short-of-descriptors machine gives
// and serves only processes of the user the application runs as.

#include <cstdint>
#include <expected>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "base/files.hpp"
#include "base/result.hpp"
#include "desktop/runtime.hpp"

namespace desktop {

using tcp = boost::asio::ip::tcp;

// A listening socket on 127.0.0.1:`port` (0: any free port), close-on-exec,
// reusing an address that only lingers after an earlier run.
Result<base::UniqueFd> listen_loopback(std::uint16_t port);

// The port a bound socket holds; 0 when it cannot be read.
std::uint16_t bound_port(int fd);

// Opens an IPv4 socket close-on-exec, ready for async_connect (which keeps an open socket).
void open_close_on_exec(tcp::socket& socket);

// An acceptor on the runtime over a listening socket of `listen_loopback`.
tcp::acceptor adopt_listener(base::UniqueFd fd);

// The next connection from a process of our own user, close-on-exec, on
// `executor`. Connections of other users are closed without an answer (the
// first refusal of each user in a run is logged). Aborted connections and
// network errors are passed over; running out of descriptors or memory waits
// 100 ms and tries again (logged once a run). Fails only when the listener
// itself fails, operation_aborted once it is closed.
Task<std::expected<tcp::socket, boost::system::error_code>> accept_own(tcp::acceptor& acceptor,
                                                                       const asio::any_io_executor& executor);

// The connection tasks of one server, which end with it: each runs under a
// cancellation signal of its own, and all are cancelled once the group goes
// (the accept loop that owns it returns, or unwinds from an abort). A
// cancelled connection ends at its current or next suspension point.
class ConnectionGroup {
public:
    ConnectionGroup();
    ~ConnectionGroup();
    ConnectionGroup(const ConnectionGroup&) = delete;
    ConnectionGroup& operator=(const ConnectionGroup&) = delete;

    // Starts `task` on `executor` (the connection's strand); a task started
    // after the group was cancelled is cancelled at once.
    void spawn(const asio::any_io_executor& executor, Task<void> task);
    void cancel();

private:
    struct Members;
    std::shared_ptr<Members> members_;
};

}  // namespace desktop
