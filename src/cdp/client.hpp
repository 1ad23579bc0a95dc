#pragma once

// Talking to a running engine over its loopback DevTools port: finding the
// browser's WebSocket endpoint, and sending one browser-level command.
// Nothing here logs; every failure comes back as an error with a message.

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/task.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace cdp {

// Polls "http://127.0.0.1:<port>/json/version" every 200 ms until it names
// the browser endpoint, and returns that URL. At least one attempt is made;
// each attempt is cut at the time that remains (never below one poll
// interval). Fails with "timed out waiting for DevTools on port <port>", or at
// once when the endpoint named is not ws://127.0.0.1 or ws://localhost at `port`.
desktop::Task<Result<std::string>> wait_for_ws(std::uint16_t port, std::chrono::milliseconds timeout);

// Sends {"id":1,"method","params"} on a connection of its own and returns the
// reply's "result" as a tree (null when it has none). The setting `cdp_command_secs`
// bounds opening the connection and, from the completed send, the wait for the reply.
desktop::Task<Result<base::json::Tree>> cdp_command(std::string ws_url, std::string method, nlohmann::json params);

}  // namespace cdp
