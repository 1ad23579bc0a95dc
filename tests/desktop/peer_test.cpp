// Who is at the other end of a loopback connection, and the accept that
// serves only our own user, against the kernel's real tables and a fixed one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>

#include "desktop/listeners.hpp"
#include "desktop/peer.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "support/other_user.hpp"

namespace {

using desktop::tcp;
using namespace std::chrono_literals;

tcp::endpoint at(unsigned short port) { return {boost::asio::ip::address_v4::loopback(), port}; }

// Lines as /proc/net/tcp and tcp6 print them on this (little-endian) machine.
constexpr std::string_view TCP_TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 101 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 102 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C351 0100007F:1F90 06 00000000:00000000 03:00001000 00000000     0        0 0 3 0\n"
    "   3: 00000000:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 103 1 0 100 0 0 10 0\n"
    "   4: garbage\n";
constexpr std::string_view TCP6_TABLE =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
    "00:00000000 00000000  1003        0 104 1 0 20 4 30 10 -1\n";

// `local` is the end whose owner is asked for and `remote` the far end; both must match a line,
// unless a listener is allowed to stand in.
TEST(Peer, TheOwnerIsReadFromTheTableByTheExactConnection) {
    struct Case {
        std::string_view table;
        unsigned short local;
        unsigned short remote;
        bool or_listener;
        std::optional<uid_t> owner;
        std::string_view why;
    };
    const Case cases[] = {
        {TCP_TABLE, 50000, 8080, false, 1001, "the connection's own line"},
        {TCP_TABLE, 50000, 8081, false, std::nullopt, "same end, another far end"},
        {TCP_TABLE, 50001, 8080, false, std::nullopt, "TIME_WAIT names no owner (it prints 0, root)"},
        {TCP_TABLE, 8080, 50099, false, std::nullopt, "a listener does not stand for a connection"},
        {TCP_TABLE, 8080, 50099, true, 1000, "unless asked for"},
        {TCP_TABLE, 9000, 50099, true, 1002, "a listener on every address"},
        {TCP_TABLE, 50002, 8080, false, std::nullopt, "not in this table"},
        {TCP6_TABLE, 50002, 8080, false, 1003, "an IPv6 socket on the mapped address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The endpoints are IPv4 in every case, so the last one passes only if the mapped address
        // in the IPv6 table is taken as equal to 127.0.0.1.
        EXPECT_EQ(desktop::owner_in_table(c.table, at(c.local), at(c.remote), c.or_listener), c.owner);
    }
}

TEST(Peer, TheKernelNamesOurUserForOurOwnConnection) {
    // Port 0 lets the kernel choose a free port, which is then read back from the socket.
    auto listener = desktop::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error().text();
    const auto port = desktop::bound_port(listener->get());
    boost::asio::io_context io;
    tcp::socket client(io);
    // Nobody accepts in this test. The kernel completes the connection from the listener's
    // backlog, so a blocking connect returns and the client's line is in the table.
    client.connect(at(port));
    const auto local = client.local_endpoint();
    EXPECT_EQ(desktop::socket_owner(local, at(port)), ::geteuid()) << "the client's socket";
    // The ends are swapped to ask about the server's side. The flag lets the listener answer for
    // it, since no accept has taken the connection.
    EXPECT_EQ(desktop::socket_owner(at(port), local, true), ::geteuid()) << "the listener or the accepted socket";
    // The client's own end is right but the far port is not, so a match on one end alone would
    // wrongly name an owner here.
    EXPECT_EQ(desktop::socket_owner(local, at(1)), std::nullopt) << "no such connection";
    EXPECT_EQ(desktop::peer_user(client), ::geteuid());
}

// One accept_own on the runtime; the caller waits for its future.
std::future<std::optional<tcp::socket>> accept_one(tcp::acceptor& acceptor) {
    // The acceptor is a parameter and not a capture: the coroutine outlives this lambda object,
    // and captures would be gone once accept_one returns. The caller must keep the acceptor alive
    // until the future is ready.
    auto task = [](tcp::acceptor& from) -> desktop::Task<std::optional<tcp::socket>> {
        const boost::asio::any_io_executor executor = desktop::runtime().executor();
        auto accepted = co_await desktop::accept_own(from, executor);
        if (!accepted) co_return std::nullopt;
        co_return std::move(*accepted);
    };
    // Returns at once. The coroutine runs on the acceptor's executor, so the test thread is free
    // to make the connections it is waiting for.
    return boost::asio::co_spawn(acceptor.get_executor(), task(acceptor), boost::asio::use_future);
}

// A single accept has to get past three connections, one reset and two refused, and come back only
// with the fourth.
TEST(Peer, AcceptServesOurUserOnlyAndGoesOnAfterAResetOrARefusal) {
    auto listener = desktop::listen_loopback(0);
    ASSERT_TRUE(listener);
    // Read before the descriptor is moved into the acceptor on the next line, after which the
    // listener no longer holds it.
    const auto port = desktop::bound_port(listener->get());
    auto acceptor = desktop::adopt_listener(std::move(*listener));
    EXPECT_EQ(::fcntl(acceptor.native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    logging::Capture logs;

    // Reset before it was accepted: the accept starts only after the reset, or it may take the
    // connection while it is still whole (and ours).
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        auto to = at(port);
        ASSERT_EQ(::connect(fd, to.data(), static_cast<socklen_t>(to.size())), 0);
        // Lingering switched on with a time of zero makes close send a reset instead of an orderly
        // end, which leaves a dead connection in the backlog.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
    auto accepting = accept_one(acceptor);
    // Another user, twice: closed without a word, logged once.
    for (int i = 0; i < 2; ++i) {
        auto answer = testsupport::request_as_other_user(port, "hello");
        ASSERT_TRUE(answer.switched) << "cannot run a process as the user nobody (needs root)";
        EXPECT_TRUE(answer.connected);
        EXPECT_TRUE(answer.closed) << "the connection is closed";
        EXPECT_EQ(answer.received, "");
    }
    boost::asio::io_context io;
    tcp::socket client(io);
    client.connect(at(port));
    // Bounded, so that an accept which gave up or got stuck on an earlier connection fails the
    // test instead of hanging it in get().
    ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
    auto served = accepting.get();
    ASSERT_TRUE(served) << "our own connection after the reset and the refusals is served";
    // The ports match only if the socket served is this client's and not one of the earlier
    // connections.
    EXPECT_EQ(served->remote_endpoint(), client.local_endpoint());
    EXPECT_EQ(::fcntl(served->native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "accepted close-on-exec";

    auto refusals = logs.matching("connection from another user refused");
    ASSERT_EQ(refusals.size(), 1u) << "once per user and run";
    EXPECT_EQ(refusals[0].level, logging::Level::Warn);
    // Stays false when the log entry has no "uid" field at all, so a missing field fails the test
    // just as a wrong value does.
    bool has_uid = false;
    for (const auto& field : refusals[0].fields)
        if (field.name == "uid") has_uid = field.value == std::to_string(testsupport::other_uid());
    EXPECT_TRUE(has_uid);
}

}  // namespace
