/*
 * Finds the user who owns a TCP socket by asking the kernel. A netlink query goes to the IPv4
 * table and then the IPv6 one; the text tables under /proc are read when no owner was found and at
 * least one query could not be answered. Both routes use the same rule for which socket states
 * name a usable owner. For an accepted connection the two ends are swapped first, since the socket
 * of interest is the far one.
 */
#include "desktop/peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"

namespace desktop {

namespace {

// The kernel's TCP states that matter here.
constexpr unsigned TCP_SYN_RECV_STATE = 3;
constexpr unsigned TCP_TIME_WAIT_STATE = 6;
constexpr unsigned TCP_LISTEN_STATE = 10;
constexpr unsigned TCP_NEW_SYN_RECV_STATE = 12;

using Address = std::array<unsigned char, 16>;

// IPv4 addresses in their mapped IPv6 form, so both tables compare alike.
Address as_v6(const boost::asio::ip::address& address) {
    if (address.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

bool is_any(const Address& a) {
    static const Address mapped_any = as_v6(boost::asio::ip::address_v4::any());
    return a == Address{} || a == mapped_any;
}

// Whether a socket in `state` says who owns it: a connection that is gone
// (TIME_WAIT) or still in its handshake reads as owned by root.
bool owned(unsigned state, bool is_listener_ok) {
    if (state == TCP_TIME_WAIT_STATE || state == TCP_NEW_SYN_RECV_STATE || state == TCP_SYN_RECV_STATE) return false;
    return state != TCP_LISTEN_STATE || is_listener_ok;
}

// Missing is an answer: no usable socket in that table. Unavailable means the question could not
// be asked or answered, and it is what sends `socket_owner` on to /proc.
enum class Lookup { Found, Missing, Unavailable };

struct DiagAnswer {
    // The default makes each bare `return {}` below a failure to ask, not a claim that the socket
    // does not exist.
    Lookup lookup = Lookup::Unavailable;
    uid_t uid = 0;
};

// One exact lookup through sock_diag, in the table of `family`.
DiagAnswer diag_lookup(int family, const tcp::endpoint& local, const tcp::endpoint& remote, bool or_listener) {
    base::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel looks up one socket by its addresses and ports instead of
    // listing the table.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    auto& req = message.request;
    req.sdiag_family = static_cast<__u8>(family);
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(local.port());
    req.id.idiag_dport = htons(remote.port());
    // This value tells the kernel not to compare the socket's cookie, which is not known here.
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // Writes an address in the form the queried table uses. The IPv4 table cannot hold an IPv6
    // address, so that case is reported as Missing without a query; the IPv6 table takes IPv4
    // addresses in mapped form.
    auto put = [family](__be32* into, const boost::asio::ip::address& address) {
        if (family == AF_INET) {
            if (!address.is_v4()) return false;
            auto bytes = address.to_v4().to_bytes();
            std::memcpy(into, bytes.data(), bytes.size());
        } else {
            auto bytes = as_v6(address);
            std::memcpy(into, bytes.data(), bytes.size());
        }
        return true;
    };
    if (!put(req.id.idiag_src, local.address()) || !put(req.id.idiag_dst, remote.address()))
        return {Lookup::Missing};

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return {};
    // Aligned because the bytes are read in place as netlink headers.
    alignas(nlmsghdr) char buffer[8192];
    // A bounded wait: the kernel answers at once, but a missing answer must not hold an I/O thread.
    timeval limit{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ssize_t n;
    // A signal restarts the wait; a timeout leaves n negative and ends as Unavailable.
    do n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
            auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(h));
            // ENOENT is the kernel saying that no socket matches. Other errors say nothing about
            // the socket, so they leave the /proc route open.
            return {error->error == -ENOENT ? Lookup::Missing : Lookup::Unavailable};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
        // The kernel may answer with a listener on the local port; unless `or_listener` is set
        // that counts as Missing. The retry below passes remote port 0, which makes its own
        // condition false, so it recurses one level at most.
        if (!owned(found->idiag_state, or_listener)) {
            // A connection not yet accepted: its listener says who will accept it.
            if (or_listener && remote.port() != 0)
                return diag_lookup(family, local, tcp::endpoint(boost::asio::ip::address_v4::any(), 0), true);
            return {Lookup::Missing};
        }
        return {Lookup::Found, static_cast<uid_t>(found->idiag_uid)};
    }
    return {};
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6): the kernel
// prints each 32-bit word of the address as the number it is in memory.
std::optional<std::pair<Address, std::uint16_t>> parse_table_endpoint(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hex = text.substr(0, colon);
    auto port_text = text.substr(colon + 1);
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::array<unsigned char, 16> raw{};
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        auto value = base::parse_number<std::uint32_t>(hex.substr(word * 8, 8), {.base = 16});
        if (!value) return std::nullopt;
        // Copying the number's own bytes undoes the kernel's printing whatever the machine's byte
        // order.
        std::memcpy(raw.data() + word * 4, &*value, 4);
    }
    Address address{};
    if (hex.size() == 8) {
        // Adds the mapped prefix, so the result compares equal to what `as_v6` gives.
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, raw.data(), 4);
    } else {
        address = raw;
    }
    auto port = base::parse_number<std::uint16_t>(port_text, {.base = 16});
    if (!port) return std::nullopt;
    return std::pair{address, *port};
}

// Splits on runs of blanks. The fields are views into `line`, so the table text must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        auto end = line.find_first_of(" \t");
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return fields;
}

std::optional<uid_t> proc_lookup(const tcp::endpoint& local, const tcp::endpoint& remote, bool or_listener) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = base::read_file(table);
        if (!text) continue;
        if (auto uid = owner_in_table(*text, local, remote, or_listener)) return uid;
    }
    return std::nullopt;
}

}  // namespace

// Scans the rows for the exact connection and remembers a listener as second choice. A listener
// cannot end the scan, because a matching connection may stand further down and takes precedence.
std::optional<uid_t> owner_in_table(std::string_view table, const tcp::endpoint& local, const tcp::endpoint& remote,
                                    bool or_listener) {
    const auto want_local = as_v6(local.address());
    const auto want_remote = as_v6(remote.address());
    std::optional<uid_t> listener;
    while (!table.empty()) {
        auto end = table.find('\n');
        auto line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        auto fields = fields_of(line);
        // sl local rem st tx:rx tr:when retrnsmt uid …
        if (fields.size() < 8) continue;
        auto here = parse_table_endpoint(fields[1]);
        auto there = parse_table_endpoint(fields[2]);
        unsigned state = 0;
        uid_t uid = 0;
        auto [s_end, s_ec] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), state, 16);
        auto [u_end, u_ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
        // This also drops the heading row, whose column titles do not parse as endpoints.
        if (!here || !there || s_ec != std::errc() || u_ec != std::errc()) continue;
        if (here->second != local.port()) continue;
        if (state == TCP_LISTEN_STATE) {
            // The first fitting listener is kept; its far end is not compared, since a listener
            // has none.
            if (or_listener && !listener && (here->first == want_local || is_any(here->first))) listener = uid;
            continue;
        }
        if (here->first != want_local || there->first != want_remote || there->second != remote.port()) continue;
        if (owned(state, or_listener)) return uid;
        // The connection is there but names no owner. With `or_listener` the scan goes on so that
        // the listener can answer for it.
        if (!or_listener) return std::nullopt;
    }
    return listener;
}

std::optional<uid_t> socket_owner(const tcp::endpoint& local, const tcp::endpoint& remote, bool or_listener) {
    bool unavailable = false;
    for (int family : {AF_INET, AF_INET6}) {
        auto answer = diag_lookup(family, local, remote, or_listener);
        if (answer.lookup == Lookup::Found) return answer.uid;
        if (answer.lookup == Lookup::Unavailable) unavailable = true;
    }
    // When both tables answered Missing, that is final and /proc is not read.
    if (!unavailable) return std::nullopt;
    return proc_lookup(local, remote, or_listener);
}

std::optional<uid_t> peer_user(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    // The far end's socket: its own end is our remote one.
    return socket_owner(remote, local);
}

}  // namespace desktop
