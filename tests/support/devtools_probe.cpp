#include "support/devtools_probe.hpp"

#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<std::string> http_get(std::uint16_t port, const std::string& path) {
    try {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> req{http::verb::get, path, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        http::write(socket, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        if (res.result() != http::status::ok) return std::nullopt;
        return res.body();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> wait_for_http(std::uint16_t port, const std::string& path,
                                         std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto body = http_get(port, path)) return body;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

nlohmann::json devtools_call(const std::string& ws_url, const std::string& method, const nlohmann::json& params,
                             const std::optional<std::string>& origin) {
    const std::string scheme = "ws://";
    if (!ws_url.starts_with(scheme)) throw std::runtime_error("not a ws:// url: " + ws_url);
    auto rest = ws_url.substr(scheme.size());
    auto slash = rest.find('/');
    auto host = rest.substr(0, slash);
    auto target = rest.substr(slash);
    auto colon = host.rfind(':');

    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(
        {asio::ip::make_address(host.substr(0, colon)), static_cast<std::uint16_t>(std::stoi(host.substr(colon + 1)))});
    if (origin)
        ws.set_option(websocket::stream_base::decorator(
            [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
    ws.handshake(host, target);

    nlohmann::json command = {{"id", 1}, {"method", method}, {"params", params}};
    ws.write(asio::buffer(command.dump()));
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
        if (message.value("id", 0) != 1) continue;  // events
        ws.close(websocket::close_code::normal);
        if (message.contains("error")) throw std::runtime_error(message["error"].dump());
        return message["result"];
    }
}

}  // namespace testsupport
