#pragma once

// Who is at the other end of a loopback connection. Another user of the
// machine can reach every port of 127.0.0.1: our listeners serve only
// processes of the user the application runs as.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace desktop {

using tcp = boost::asio::ip::tcp;

// The user owning the TCP socket whose own end is `local` and whose far end
// is `remote`, from the kernel's socket table (sock_diag, else /proc/net/tcp
// and tcp6). With `or_listener`, a socket listening on `local` answers when
// no connection matches. A socket in TIME_WAIT has no owner: none.
std::optional<uid_t> socket_owner(const tcp::endpoint& local, const tcp::endpoint& remote, bool or_listener = false);

// The same lookup in the text of /proc/net/tcp or /proc/net/tcp6.
std::optional<uid_t> owner_in_table(std::string_view table, const tcp::endpoint& local, const tcp::endpoint& remote,
                                    bool or_listener = false);

// The user at the other end of a connection of ours.
std::optional<uid_t> peer_user(const tcp::socket& socket);

}  // namespace desktop
