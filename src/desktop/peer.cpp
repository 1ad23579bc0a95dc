#include "desktop/peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/text.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace {

constexpr const char* TARGET = "radivedodere_roz::desktop";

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

enum class Lookup { Found, Missing, Unavailable };

struct DiagAnswer {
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
    message.header.nlmsg_flags = NLM_F_REQUEST;
    auto& req = message.request;
    req.sdiag_family = static_cast<__u8>(family);
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(local.port());
    req.id.idiag_dport = htons(remote.port());
    req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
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
    alignas(nlmsghdr) char buffer[8192];
    // A bounded wait: the kernel answers at once, but a missing answer must not hold an I/O thread.
    timeval limit{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ssize_t n;
    do n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return {};
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
            auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(h));
            return {error->error == -ENOENT ? Lookup::Missing : Lookup::Unavailable};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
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
        std::uint32_t value = 0;
        auto digits = hex.substr(word * 8, 8);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + 8, value, 16);
        if (ec != std::errc() || end != digits.data() + 8) return std::nullopt;
        std::memcpy(raw.data() + word * 4, &value, 4);
    }
    Address address{};
    if (hex.size() == 8) {
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, raw.data(), 4);
    } else {
        address = raw;
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 0xffff) return std::nullopt;
    return std::pair{address, static_cast<std::uint16_t>(port)};
}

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

std::mutex refused_mutex;
std::set<uid_t> refused_users;
std::atomic<bool> refused_unknown{false};
std::atomic<bool> told_short{false};

void note_refusal(std::optional<uid_t> uid) {
    if (!uid) {
        if (!refused_unknown.exchange(true)) LOG_WARN(TARGET, "connection from an unknown user refused");
        return;
    }
    std::lock_guard lock(refused_mutex);
    if (refused_users.insert(*uid).second) LOG_WARN(TARGET, "connection from another user refused", {"uid", *uid});
}

// Errors that name one connection, not the listener: accept(2) asks to retry after them.
bool retry_at_once(int err) {
    switch (err) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH: return true;
        default: return false;
    }
}

bool short_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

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
        if (!here || !there || s_ec != std::errc() || u_ec != std::errc()) continue;
        if (here->second != local.port()) continue;
        if (state == TCP_LISTEN_STATE) {
            if (or_listener && !listener && (here->first == want_local || is_any(here->first))) listener = uid;
            continue;
        }
        if (here->first != want_local || there->first != want_remote || there->second != remote.port()) continue;
        if (owned(state, or_listener)) return uid;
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

Result<base::UniqueFd> listen_loopback(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(AppError::io_errno(errno));
    int on = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return fail(AppError::io_errno(errno));
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0 || at.sin_family != AF_INET) return 0;
    return ntohs(at.sin_port);
}

void open_close_on_exec(tcp::socket& socket) {
    boost::system::error_code ec;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;  // the connect opens one itself and reports what fails
    socket.assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
}

tcp::acceptor adopt_listener(base::UniqueFd fd) {
    tcp::acceptor acceptor(runtime().executor());
    boost::system::error_code ec;
    // The descriptor is already listening: only its ownership moves.
    int raw = fd.get();
    acceptor.assign(tcp::v4(), raw, ec);
    if (!ec) (void)fd.release();
    return acceptor;
}

Task<std::expected<tcp::socket, boost::system::error_code>> accept_own(tcp::acceptor& acceptor,
                                                                       const asio::any_io_executor& executor) {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    const auto me = ::geteuid();
    for (;;) {
        if (!acceptor.is_open()) co_return std::unexpected(boost::system::error_code(asio::error::operation_aborted));
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
                if (ec) co_return std::unexpected(ec);
                continue;
            }
            if (retry_at_once(err)) continue;
            if (short_of_resources(err)) {
                if (!told_short.exchange(true))
                    LOG_WARN(TARGET, "accepting connections failed; retrying every 100 ms: " +
                                         std::error_code(err, std::system_category()).message());
                co_await sleep(std::chrono::milliseconds(100));
                continue;
            }
            co_return std::unexpected(boost::system::error_code(err, boost::system::system_category()));
        }
        tcp::socket socket(executor);
        boost::system::error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        auto uid = peer_user(socket);
        if (uid && *uid == me) co_return std::move(socket);
        note_refusal(uid);
        socket.close(ec);
    }
}

struct ConnectionGroup::Members {
    struct Member {
        asio::any_io_executor executor;
        std::shared_ptr<asio::cancellation_signal> signal;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    bool cancelled = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, Member> running;
};

namespace {

constexpr auto CANCEL_AGAIN = std::chrono::milliseconds(100);

// A signal is emitted on its task's own strand, where the task's operations install their handlers.
// One that lands while a composed operation is between two of its steps (a request's first bytes
// read, the next read not yet started) finds nothing to cancel and is lost: it is emitted again
// until the task has ended.
void cancel_on_strand(const asio::any_io_executor& executor, std::shared_ptr<asio::cancellation_signal> signal,
                      std::shared_ptr<std::atomic<bool>> done) {
    asio::post(executor, [executor, signal = std::move(signal), done = std::move(done)]() mutable {
        if (*done) return;
        signal->emit(asio::cancellation_type::all);
        auto again = std::make_shared<asio::steady_timer>(executor, CANCEL_AGAIN);
        again->async_wait([executor, signal, done, again](boost::system::error_code) mutable {
            cancel_on_strand(executor, std::move(signal), std::move(done));
        });
    });
}

}  // namespace

ConnectionGroup::ConnectionGroup() : members_(std::make_shared<Members>()) {}

ConnectionGroup::~ConnectionGroup() { cancel(); }

void ConnectionGroup::spawn(const asio::any_io_executor& executor, Task<void> task) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t id = 0;
    bool cancelled = false;
    {
        std::lock_guard lock(members_->mutex);
        cancelled = members_->cancelled;
        id = members_->next++;
        if (!cancelled) members_->running.emplace(id, Members::Member{executor, signal, ended});
    }
    // The signal lives as long as its task: the task's operations hold handlers in it.
    auto done = [members = members_, id, signal, ended](std::exception_ptr) {
        *ended = true;
        std::lock_guard lock(members->mutex);
        members->running.erase(id);
    };
    asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
    if (cancelled) cancel_on_strand(executor, std::move(signal), std::move(ended));
}

void ConnectionGroup::cancel() {
    std::map<std::uint64_t, Members::Member> running;
    {
        std::lock_guard lock(members_->mutex);
        members_->cancelled = true;
        running.swap(members_->running);
    }
    for (auto& [id, member] : running) cancel_on_strand(member.executor, std::move(member.signal), std::move(member.done));
}

}  // namespace desktop
