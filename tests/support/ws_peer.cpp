/*
 * Runs a WebSocket server on a loopback port and hands each connection to the test's handler on a
 * thread of its own. The handler talks through blocking session calls, and the connection is
 * dropped when it returns. Accepting and session threads share Impl, whose mutex guards the thread
 * and descriptor lists; the destructor shuts the sockets down to unblock the threads, then joins
 * them before Impl goes away.
 */
#include "support/ws_peer.hpp"

#include <sys/socket.h>

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Wraps one Beast stream in blocking calls. Errors on sending and closing are swallowed, so a
// handler learns that the client has gone from read_text returning nothing.
class BeastSession final : public WsPeer::Session {
public:
    explicit BeastSession(tcp::socket socket) : ws_(std::move(socket)) {}

    bool accept() {
        beast::error_code ec;
        ws_.accept(ec);
        return !ec;
    }

    std::optional<std::string> read_text() override {
        // Binary messages are skipped, each into its own buffer, until a text message arrives or
        // the read fails. A close from the client also counts as a failed read.
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return std::nullopt;
            if (ws_.got_text()) return beast::buffers_to_string(buffer.data());
        }
    }
    void send_text(std::string_view text) override { write(text, true); }
    void send_binary(std::string_view bytes) override { write(bytes, false); }
    void close() override {
        beast::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }
    // Ends the TCP connection without a WebSocket close frame, unlike close().
    void drop() override {
        beast::error_code ec;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }

    int native() { return ws_.next_layer().native_handle(); }

private:
    void write(std::string_view data, bool text) {
        beast::error_code ec;
        // The text or binary mode stays set on the stream, so it is chosen anew before each write.
        ws_.text(text);
        ws_.write(asio::buffer(data.data(), data.size()), ec);
    }

    websocket::stream<tcp::socket> ws_;
};

}  // namespace

struct WsPeer::Impl {
    // Declared before the acceptor, which is built on it; the session sockets use it too.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Handler handler;
    std::atomic<bool> stop{false};
    std::thread accepting;
    std::mutex mu;
    std::vector<std::thread> sessions;
    std::vector<int> open_fds;

    void accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            // Checked before the error, because the destructor's shutdown makes accept fail and
            // `continue` would loop again.
            if (stop) return;
            if (ec) continue;
            std::lock_guard lock(mu);
            // Read before the socket is moved into the thread, as the moved-from socket no longer
            // has it.
            int fd = socket.native_handle();
            open_fds.push_back(fd);
            sessions.emplace_back([this, fd, s = std::move(socket)]() mutable {
                BeastSession session(std::move(s));
                // The handler runs only after a successful handshake; a client that fails it goes
                // straight to the clean-up.
                if (session.accept()) handler(session);
                {
                    // Forgotten before it closes, so the number is never shut down after reuse.
                    std::lock_guard inner(mu);
                    std::erase(open_fds, fd);
                }
                session.drop();
            });
        }
    }
};

WsPeer::WsPeer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    // Port 0 lets the system choose a free port, read back below once the acceptor is bound.
    tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->accepting = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

WsPeer::~WsPeer() {
    impl_->stop = true;
    // Wakes the blocking accept, then every session still waiting on its client.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    impl_->accepting.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(impl_->mu);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // Moved out so the joins run without the lock, which each session needs to remove its
        // descriptor.
        sessions.swap(impl_->sessions);
    }
    for (auto& t : sessions) t.join();
}

std::string WsPeer::url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace testsupport
