#pragma once

// A minimal DevTools peer for tests: plain HTTP GET and one-shot commands
// over the WebSocket of a target, on 127.0.0.1. Synchronous and throwing:
// tests only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

// The body of GET `path` on 127.0.0.1:`port` when it answers 200, else none.
std::optional<std::string> http_get(std::uint16_t port, const std::string& path);

// Polls GET `path` until it answers 200 or `limit` passes.
std::optional<std::string> wait_for_http(std::uint16_t port, const std::string& path,
                                         std::chrono::milliseconds limit);

// Sends one command over the WebSocket at `ws_url` ("ws://127.0.0.1:PORT/...")
// and returns its "result". With `origin`, the handshake carries that Origin header.
nlohmann::json devtools_call(const std::string& ws_url, const std::string& method, const nlohmann::json& params,
                             const std::optional<std::string>& origin = std::nullopt);

}  // namespace testsupport
