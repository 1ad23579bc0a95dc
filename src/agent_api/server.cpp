/*
 * An HTTP server made of coroutines. `serve` takes over the hub's listening socket or binds one,
 * `run` accepts in a loop and starts a coroutine for each connection, and `connection` reads a
 * request, has `respond` answer it on the blocking pool and writes the answer before reading the
 * next. The group of open connections lives in the frame of `run`, so they end when it does.
 */
#include "agent_api/server.hpp"

#include <array>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include "agent_api/http.hpp"
#include "agent_api/log_targets.hpp"
#include "desktop/listeners.hpp"
#include "logging/log.hpp"
#include "mcp/hub.hpp"

namespace mcp::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto TARGET = log_targets::API;
// Errors come back as the first element of a tuple, so a dropped connection is an ordinary branch
// and not an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A request the parser refused never reaches the router: answered here, then the connection closes.
Response refusal(http::status status) {
    // 11 means HTTP/1.1. prepare_payload states the length of the empty body, so the client knows
    // where the answer ends.
    Response out{status, 11};
    out.keep_alive(false);
    out.prepare_payload();
    return out;
}

// Closing with unread bytes sends a reset that can overtake the refusal:
// half-close, then read what the client still sends, for a short while.
desktop::Task<void> drain(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole drain and not per read, so a client that sends a few bytes at a time
    // cannot prolong it. The byte count below bounds a fast sender in the same way.
    stream.expires_after(std::chrono::seconds(1));
    std::array<char, 16384> scratch;
    for (std::size_t total = 0; total < 1024 * 1024;) {
        auto read = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (std::get<0>(read)) break;
        total += std::get<1>(read);
    }
}

desktop::Task<void> connection(desktop::AppHandle app, tcp::socket socket, std::uint16_t port, ServerLimits limits) {
    beast::tcp_stream stream(std::move(socket));
    // Kept across requests: a read may take in the start of the next request, and a new buffer
    // each time would lose those bytes.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles one message, so each request gets a new one, and its limits must be set
        // before the read.
        http::request_parser<http::string_body> parser;
        parser.body_limit(limits.body_bytes);
        parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
        // The deadline covers the wait for a request and all of its reading; it is renewed for
        // each write and for the next request.
        stream.expires_after(limits.idle);
        auto read = co_await http::async_read(stream, buffer, parser, use_tuple);
        auto ec = std::get<0>(read);
        if (ec) {
            std::optional<http::status> status;
            // With the default limits, a body over 65536 bytes gets 413 and a header over 16384
            // bytes gets 431. A client that left, timed out or was cut off gets no answer; other
            // parse errors get 400.
            if (ec == http::error::body_limit) status = http::status::payload_too_large;
            else if (ec == http::error::header_limit) status = http::status::request_header_fields_too_large;
            else if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                     ec != asio::error::connection_reset && ec != asio::error::operation_aborted)
                status = http::status::bad_request;
            if (status) {
                auto out = refusal(*status);
                stream.expires_after(limits.idle);
                co_await http::async_write(stream, out, use_tuple);
                co_await drain(stream);
            }
            break;
        }

        auto request = parser.release();
        // The handlers read the store: off the I/O threads.
        auto work = [app, port, request = std::move(request)]() { return respond(app, port, request); };
        // The next request is not read until this one is answered, so pipelined requests are
        // answered in order.
        auto response = co_await desktop::spawn_blocking(std::move(work));
        const bool keep = response.keep_alive();
        stream.expires_after(limits.idle);
        auto written = co_await http::async_write(stream, response, use_tuple);
        if (std::get<0>(written) || !keep) break;
    }
    // Half-closing lets the client see the end of the stream after the last answer; the socket
    // itself closes with `stream`.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct Listener::Socket {
    tcp::acceptor acceptor;
};

Listener::Listener(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
// The moves and the destructor are defaulted here, where Socket is complete: unique_ptr must see
// the whole type to delete it.
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

Result<Listener> Listener::bind(std::uint16_t port) {
    return adopt(TRY(desktop::listen_loopback(port)));
}

Listener Listener::adopt(base::UniqueFd socket) {
    return Listener(std::make_unique<Socket>(Socket{desktop::adopt_listener(std::move(socket))}));
}

// Asks the socket itself, so a listener bound to port 0 reports the port it was given; 0 means the
// query failed. Not to be called on a moved-from listener, whose pointer is null.
std::uint16_t Listener::port() const {
    boost::system::error_code ec;
    auto at = socket_->acceptor.local_endpoint(ec);
    return ec ? 0 : at.port();
}

desktop::Task<void> run(desktop::AppHandle app, Listener listener, ServerLimits limits) {
    const auto port = listener.port();
    // The coroutine owns `listener` by value, so this reference holds for as long as the loop
    // runs.
    auto& acceptor = listener.socket_->acceptor;
    auto& io = desktop::runtime().io();
    // Open connections, kept-alive ones too, end with the server.
    desktop::ConnectionGroup connections;
    for (;;) {
        // The strand keeps the handlers of one connection from running at the same time, even with
        // several threads on the runtime.
        const asio::any_io_executor strand = asio::make_strand(io);
        auto accepted = co_await desktop::accept_own(acceptor, strand);
        if (!accepted) {
            // An aborted accept is the normal way to stop and is not logged as an error.
            if (accepted.error() != asio::error::operation_aborted)
                LOG_ERROR(TARGET, "MCP API server stopped: " + accepted.error().message());
            co_return;
        }
        auto socket = std::move(*accepted);
        // Taken before the call below: arguments are evaluated in no fixed order, so the socket
        // could already be moved from.
        auto ex = socket.get_executor();
        connections.spawn(ex, connection(app, std::move(socket), port, limits));
    }
}

desktop::Task<void> serve(desktop::AppHandle app) {
    const auto& hub = app.state<McpHub>();
    const auto address = fmt::format("127.0.0.1:{}", hub.port);
    auto held = hub.take_listener();
    auto listener = held ? Result<Listener>(Listener::adopt(std::move(*held))) : Listener::bind(hub.port);
    if (!listener) {
        LOG_ERROR(TARGET, "MCP API failed to bind " + address + ": " + listener.error().payload());
        co_return;
    }
    LOG_INFO(TARGET, "MCP API listening on http://" + address);
    co_await run(std::move(app), std::move(*listener), {});
}

}  // namespace mcp::api
