#include "cdp/client.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

#include "base/json.hpp"
#include "cdp/protocol.hpp"
#include "cdp/ws.hpp"
#include "desktop/peer.hpp"
#include "desktop/runtime.hpp"
#include "settings/config.hpp"

namespace cdp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

constexpr auto POLL = std::chrono::milliseconds(200);
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Whether the far end of `stream` (the engine's side, or its listener while
// the connection is not yet accepted) belongs to our own user.
bool is_ours(const beast::tcp_stream& stream) {
    boost::system::error_code ec;
    auto local = stream.socket().local_endpoint(ec);
    if (ec) return false;
    auto remote = stream.socket().remote_endpoint(ec);
    if (ec) return false;
    auto owner = desktop::socket_owner(remote, local, true);
    return owner && *owner == ::geteuid();
}

// One GET of the discovery document: the endpoint it names, or none for
// anything that is not an answer yet (refused, cut off, not JSON, no text URL).
// `foreign` is set when the port is held by a process of another user.
desktop::Task<std::optional<std::string>> discovery_attempt(std::uint16_t port, Clock::duration limit, bool& foreign) {
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream stream(ex);
    stream.expires_after(limit);
    const asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    auto connected = co_await stream.async_connect(at, use_tuple);
    if (std::get<0>(connected)) co_return std::nullopt;
    // Another user's program on the port would be handed the profile's cookies.
    foreign = !is_ours(stream);
    if (foreign) co_return std::nullopt;

    http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
    const auto host = fmt::format("127.0.0.1:{}", port);
    request.set(http::field::host, host);
    auto written = co_await http::async_write(stream, request, use_tuple);
    if (std::get<0>(written)) co_return std::nullopt;

    // The status is not judged: only the body says whether the engine is ready.
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    auto read = co_await http::async_read(stream, buffer, response, use_tuple);
    if (std::get<0>(read)) co_return std::nullopt;

    const auto version = read_message(response.body());
    if (!version || !version->value.is_object()) co_return std::nullopt;
    const auto& doc = version->value;
    auto url = doc.find("webSocketDebuggerUrl");
    if (url == doc.end() || !url->is_string()) co_return std::nullopt;
    co_return url->get<std::string>();
}

bool is_reply(const json& doc) {
    if (!doc.is_object()) return false;
    auto id = doc.find("id");
    return id != doc.end() && id->is_number_unsigned() && id->get<std::uint64_t>() == 1;
}

}  // namespace

desktop::Task<Result<std::string>> wait_for_ws(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + clamp_limit(timeout);
    for (;;) {
        const auto remaining = std::max<Clock::duration>(deadline - Clock::now(), POLL);
        bool foreign = false;
        auto url = co_await discovery_attempt(port, remaining, foreign);
        if (foreign) co_return fail(fmt::format("DevTools port {} is held by another user", port));
        if (url) {
            // The port belongs to a process we started; an endpoint elsewhere is not our engine's.
            auto endpoint = parse_ws_url(*url);
            if (!endpoint || endpoint->port != port)
                co_return fail(fmt::format("DevTools on port {} named an unexpected WebSocket URL: {}", port, *url));
            co_return std::move(*url);
        }
        if (Clock::now() >= deadline) co_return fail(fmt::format("timed out waiting for DevTools on port {}", port));
        co_await desktop::sleep(POLL);
    }
}

desktop::Task<Result<base::json::Tree>> cdp_command(std::string ws_url, std::string method, json params) {
    const auto limit = clamp_limit(config::CONFIG->cdp_command());
    auto opened = co_await WsConnection::open(std::move(ws_url), limit);
    if (!opened) co_return fail(with_cause(fmt::format("connect CDP ws ({})", method), opened.error()));
    auto ws = std::move(*opened);

    auto message = command_message(1, method, params);
    auto sent = co_await ws.send_text(std::move(message));
    if (!sent) co_return std::unexpected(std::move(sent).error());

    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) co_return fail(fmt::format("CDP {}: response timeout", method));
        auto incoming = co_await ws.read(deadline - now);
        switch (incoming.kind) {
            case WsIncoming::Kind::TimedOut: co_return fail(fmt::format("CDP {}: response timeout", method));
            case WsIncoming::Kind::Ended: co_return fail(fmt::format("CDP {}: ws closed", method));
            case WsIncoming::Kind::Failed: co_return fail(fmt::format("CDP {}: ws error: {}", method, incoming.data));
            case WsIncoming::Kind::Binary: continue;
            case WsIncoming::Kind::Text: break;
        }
        // Protocol events and anything that is not our reply pass by.
        std::string refused;
        auto read = read_message(incoming.data, &refused);
        if (!read) {
            // A reply the reader refuses answers the command all the same: it failed.
            if (message_id(incoming.data) != 1u) continue;
            const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
            co_await ws.close(left);
            co_return fail(fmt::format("CDP {}: invalid reply: {}", method, refused));
        }
        auto& doc = read->value;
        if (!is_reply(doc)) continue;

        const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
        co_await ws.close(left);
        if (auto error = doc.find("error"); error != doc.end())
            co_return fail(fmt::format("CDP {} error: {}", method, base::json::dump(*error)));
        auto result = doc.find("result");
        co_return base::json::Tree(result == doc.end() ? json(nullptr) : std::move(*result));
    }
}

}  // namespace cdp
