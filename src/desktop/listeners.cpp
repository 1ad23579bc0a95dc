/*
 * Opens, adopts and accepts on IPv4 loopback sockets, and ties the tasks that serve the
 * connections to the life of one group. A listener goes from listen_loopback through
 * adopt_listener to accept_own, which hands back one connection per call, so a server calls it in
 * a loop. Each accepted socket is then served by a task given to ConnectionGroup::spawn. What has
 * been logged about refusals and shortages is kept for the whole process, so several listeners
 * share it. The group's state is shared with the completion handlers of its tasks, which may run
 * after the group itself is gone.
 */
#include "desktop/listeners.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop/log_targets.hpp"
#include "desktop/peer.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace {

constexpr auto TARGET = log_targets::DESKTOP;

std::mutex refused_mutex;
// Guarded by refused_mutex; it holds each refused uid once, so its size follows the number of
// distinct users, not of attempts.
std::set<uid_t> refused_users;
std::atomic<bool> refused_unknown{false};
std::atomic<bool> told_short{false};

void note_refusal(std::optional<uid_t> uid) {
    if (!uid) {
        // exchange returns the earlier value, so of several threads arriving together just one
        // sees false and logs.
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

// These last until descriptors or memory are freed, so accept_own pauses before retrying instead
// of looping at once.
bool short_of_resources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

Result<base::UniqueFd> listen_loopback(std::uint16_t port) {
    // Non-blocking matters later: accept_own calls accept4 on this descriptor directly, and a
    // blocking one would hold up a runtime thread whenever no connection is pending.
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

// With port 0 the kernel picks the port at bind, so this is how the real number is learned;
// sin_port is in network byte order.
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
    // A failed assign leaves the descriptor with the caller, so it is closed here or it would
    // leak.
    if (ec) ::close(fd);
}

tcp::acceptor adopt_listener(base::UniqueFd fd) {
    tcp::acceptor acceptor(runtime().executor());
    boost::system::error_code ec;
    // The descriptor is already listening: only its ownership moves.
    int raw = fd.get();
    acceptor.assign(tcp::v4(), raw, ec);
    // Released only once the acceptor owns it. After a failed assign, fd still closes it on return
    // and the acceptor stays closed, which accept_own reports as operation_aborted.
    if (!ec) (void)fd.release();
    return acceptor;
}

Task<std::expected<tcp::socket, boost::system::error_code>> accept_own(tcp::acceptor& acceptor,
                                                                       const asio::any_io_executor& executor) {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    const auto me = ::geteuid();
    for (;;) {
        // Checked on every round, because the acceptor may have been closed during the wait or the
        // pause below.
        if (!acceptor.is_open()) co_return std::unexpected(boost::system::error_code(asio::error::operation_aborted));
        int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Saved first, since later calls may overwrite errno.
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                // Accepting is tried before waiting, so a backlog is drained without a wait per
                // connection; only an empty queue suspends here.
                auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
                if (ec) co_return std::unexpected(ec);
                continue;
            }
            if (retry_at_once(err)) continue;
            if (short_of_resources(err)) {
                if (!told_short.exchange(true))
                    LOG_WARN(TARGET, "accepting connections failed; retrying every 100 ms: " +
                                         std::error_code(err, std::system_category()).message());
                // The connection that could not be accepted stays queued and keeps the listener
                // readable, so waiting for readability instead would return at once and spin.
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
        // An unknown uid counts as foreign: without a value the connection is refused like that of
        // another user.
        if (uid && *uid == me) co_return std::move(socket);
        note_refusal(uid);
        socket.close(ec);
    }
}

// Held by shared_ptr and captured by each task's completion handler, so the mutex and map outlive
// the group until the last task has ended.
struct ConnectionGroup::Members {
    struct Member {
        asio::any_io_executor executor;
        std::shared_ptr<asio::cancellation_signal> signal;
        // Set when the task completes; it stops the repeated emission in cancel_on_strand.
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
        // The handler holds its own timer, which keeps it alive until it fires. A task that ends
        // 30 ms after the emit is found done on the next round, about 100 ms after it, and the
        // chain stops.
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
        // Read under the same lock that cancel() takes: a task is either in the map before
        // cancel() empties it, or sees the flag and is cancelled below, so none slips between.
        cancelled = members_->cancelled;
        id = members_->next++;
        if (!cancelled) members_->running.emplace(id, Members::Member{executor, signal, ended});
    }
    // The signal lives as long as its task: the task's operations hold handlers in it.
    auto done = [members = members_, id, signal, ended](std::exception_ptr) {
        *ended = true;
        std::lock_guard lock(members->mutex);
        // Finds nothing when cancel() has already taken the entry, which is harmless.
        members->running.erase(id);
    };
    // The completion handler ignores the exception it is given, so a task that throws ends alone.
    asio::co_spawn(executor, std::move(task), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
    if (cancelled) cancel_on_strand(executor, std::move(signal), std::move(ended));
}

// Takes the whole map under the lock and signals outside it. A second call, such as the
// destructor's after an explicit cancel, finds the map empty and starts no second chain of
// emissions. It does not wait for the tasks to end.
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
