#pragma once

// The HTTP layer of the agent API: from one parsed request to its response.
// It checks that the request was addressed to this server by name (Host), that
// a page calling it is a staged ads extension (Origin), routes it, reads the
// path parameter and the JSON body with the standard rejections, and then
// runs the handler.

#include <cstdint>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "desktop/app_handle.hpp"

namespace mcp::api {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// `port` is the one the server listens on: the only one a Host may name.
// Blocks on the store; run it off the I/O threads.
Response respond(const desktop::AppHandle& app, std::uint16_t port, const Request& request);

}  // namespace mcp::api
