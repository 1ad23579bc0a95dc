#include "cdp/ws.hpp"


#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/system_error.hpp>

#include "base/text.hpp"
#include "desktop/listeners.hpp"

namespace cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// An aborted task sees its pending operation end with operation_aborted; it
// unwinds like every other aborted task instead of reading that as a failure.
void rethrow_abort(const error_code& ec) {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

std::unexpected<AppError> client_error(const error_code& ec) { return fail(ec.message()); }

}  // namespace

Result<WsEndpoint> parse_ws_url(std::string_view url) {
    constexpr std::string_view scheme = "ws://";
    if (!base::to_lower_ascii(url.substr(0, scheme.size())).starts_with(scheme))
        return fail("not a ws:// URL");
    auto rest = url.substr(scheme.size());
    auto slash = rest.find_first_of("/?#");
    auto authority = rest.substr(0, slash);
    std::string target(slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash));
    if (target.front() == '?') target.insert(target.begin(), '/');
    if (target.find('#') != std::string::npos) return fail("a WebSocket URL has no fragment");

    auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return fail("the WebSocket URL names no port");
    auto host = base::to_lower_ascii(authority.substr(0, colon));
    if (host != "127.0.0.1" && host != "localhost") return fail("the WebSocket URL is not on the loopback address");
    auto digits = authority.substr(colon + 1);
    auto port = base::parse_number<std::uint16_t>(digits);
    if (!port || *port == 0) return fail("the WebSocket URL has no valid port");
    return WsEndpoint{std::string(authority), *port, std::move(target)};
}

struct WsConnection::Impl {
    explicit Impl(const asio::any_io_executor& ex) : ws(ex) {}
    websocket::stream<beast::tcp_stream> ws;
};

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::~WsConnection() = default;
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;

desktop::Task<Result<WsConnection>> WsConnection::open(std::string url, Clock::duration limit) {
    auto endpoint = parse_ws_url(url);
    if (!endpoint) co_return std::unexpected(std::move(endpoint).error());

    auto ex = co_await asio::this_coro::executor;
    auto impl = std::make_unique<Impl>(ex);
    auto& tcp = beast::get_lowest_layer(impl->ws);
    // One limit for connecting and the handshake together.
    tcp.expires_after(limit);
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), endpoint->port);
    desktop::open_close_on_exec(tcp.socket());
    auto connected = co_await tcp.async_connect(at, use_tuple);
    auto ec = std::get<0>(connected);
    rethrow_abort(ec);
    if (ec) co_return client_error(ec);

    auto shaken = co_await impl->ws.async_handshake(endpoint->authority, endpoint->target, use_tuple);
    ec = std::get<0>(shaken);
    rethrow_abort(ec);
    if (ec) co_return client_error(ec);
    tcp.expires_never();
    impl->ws.text(true);
    co_return WsConnection(std::move(impl));
}

desktop::Task<Result<void>> WsConnection::send_text(std::string text) {
    auto written = co_await impl_->ws.async_write(asio::buffer(text), use_tuple);
    auto ec = std::get<0>(written);
    rethrow_abort(ec);
    if (ec) co_return client_error(ec);
    co_return Result<void>{};
}

desktop::Task<WsIncoming> WsConnection::read(std::optional<Clock::duration> limit) {
    auto& tcp = beast::get_lowest_layer(impl_->ws);
    if (limit) tcp.expires_after(*limit);
    else tcp.expires_never();
    beast::flat_buffer buffer;
    auto got = co_await impl_->ws.async_read(buffer, use_tuple);
    auto ec = std::get<0>(got);
    rethrow_abort(ec);
    WsIncoming incoming;
    if (!ec) {
        if (impl_->ws.got_text()) {
            incoming.kind = WsIncoming::Kind::Text;
            incoming.data = beast::buffers_to_string(buffer.data());
        } else {
            incoming.kind = WsIncoming::Kind::Binary;
        }
    } else if (ec == beast::error::timeout) {
        incoming.kind = WsIncoming::Kind::TimedOut;
    } else if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
        incoming.kind = WsIncoming::Kind::Ended;
    } else {
        incoming.kind = WsIncoming::Kind::Failed;
        incoming.data = ec.message();
    }
    co_return incoming;
}

desktop::Task<void> WsConnection::close(Clock::duration limit) {
    beast::get_lowest_layer(impl_->ws).expires_after(limit);
    const websocket::close_reason no_status(websocket::close_code::none);
    auto closed = co_await impl_->ws.async_close(no_status, use_tuple);
    rethrow_abort(std::get<0>(closed));
}

}  // namespace cdp
