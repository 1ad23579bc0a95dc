#pragma once

// A page's IPC socket on the loopback front end, opened as a browser opens it:
// the start address gives the session cookie, the WebSocket carries it and the origin.

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_support.hpp"

namespace bench {

using PageSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// `url` is the front end's start address ("http://127.0.0.1:<port>/<path with token>").
inline void open_page_socket(boost::asio::io_context& io, PageSocket& ws, const std::string& url) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    const std::string scheme = "http://";
    const std::string origin = url.substr(0, url.find('/', scheme.size()));
    const std::string host_port = origin.substr(scheme.size());
    const std::string port = host_port.substr(host_port.find(':') + 1);
    auto endpoints = boost::asio::ip::tcp::resolver(io).resolve("127.0.0.1", port);

    beast::tcp_stream login(io);
    login.connect(endpoints);
    http::request<http::empty_body> get{http::verb::get, url.substr(origin.size()), 11};
    get.set(http::field::host, host_port);
    http::write(login, get);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(login, buffer, res);
    const auto set_cookie = std::string(res[http::field::set_cookie]);
    if (set_cookie.empty()) die("no session cookie");
    const auto cookie = set_cookie.substr(0, set_cookie.find(';'));

    beast::get_lowest_layer(ws).connect(endpoints);
    ws.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
        req.set(http::field::origin, origin);
        req.set(http::field::cookie, cookie);
    }));
    ws.handshake(host_port, "/ipc");
}

}  // namespace bench
