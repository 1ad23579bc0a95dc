// A stand-in engine for launch tests. It serves the DevTools discovery
// document and the browser WebSocket on 127.0.0.1 at its
// --remote-debugging-port, answers every command with the members that
// STUB_ENGINE_REPLIES (a JSON object keyed by method) holds for its method
// ({"result": {}} otherwise), appends each method to the file STUB_ENGINE_LOG,
// and exits once it has answered Browser.close, as an engine asked to close does.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

std::mutex log_mutex;

void note(const std::string& method) {
    const char* path = std::getenv("STUB_ENGINE_LOG");
    if (!path) return;
    std::lock_guard lock(log_mutex);
    std::ofstream(path, std::ios::app) << method << '\n';
}

json replies() {
    const char* text = std::getenv("STUB_ENGINE_REPLIES");
    auto parsed = json::parse(text ? text : "{}", nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

void browser_socket(tcp::socket socket, const http::request<http::string_body>& upgrade) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(upgrade);
    const auto answers = replies();
    for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws.read(buffer, ec);
        if (ec) return;
        auto call = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        const auto method = call.value("method", std::string());
        note(method);
        json reply = answers.contains(method) ? answers[method] : json{{"result", json::object()}};
        reply["id"] = call.value("id", 0);
        ws.text(true);
        ws.write(asio::buffer(reply.dump()), ec);
        if (method == "Browser.close") std::_Exit(0);
    }
}

void serve(tcp::socket socket, std::uint16_t port) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    if (websocket::is_upgrade(req)) {
        try {
            browser_socket(std::move(socket), req);
        } catch (const std::exception&) {
        }
        return;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    res.body() = json{{"Browser", "Stub/1.0"},
                      {"webSocketDebuggerUrl", "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/stub"}}
                     .dump();
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--remote-debugging-port=";
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i)
        if (std::string_view arg = argv[i]; arg.starts_with(flag))
            port = static_cast<std::uint16_t>(std::stoi(std::string(arg.substr(flag.size()))));
    if (port == 0) {
        std::fprintf(stderr, "stub engine: no --remote-debugging-port\n");
        return 2;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io);
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(at.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        std::thread(serve, std::move(socket), port).detach();
    }
}
