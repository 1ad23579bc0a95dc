#pragma once

// The one HTTP client of the core (libcurl). Every outbound request goes
// through `perform`: only http and https, for the request and for every
// redirect; certificates are always checked; a proxy is used only when the
// request names one (the environment's proxy variables are ignored).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/task.hpp"
#include "base/result.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The status line and headers of the final response (after redirects).
struct Head {
    long status = 0;
    Headers headers;
    std::optional<std::uint64_t> content_length;

    // The first header of that name, compared without letter case.
    std::optional<std::string_view> header(std::string_view name) const;
};

// The largest body a request that does not stream receives; a longer one fails the request.
inline constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;

// Abort a transfer that stays below `bytes_per_sec` for a whole `period`.
struct LowSpeed {
    long bytes_per_sec = 1;
    std::chrono::seconds period{30};
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Zero means no limit.
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    std::optional<LowSpeed> low_speed;
    // "http", "https", "socks5" (local name resolution) or "socks5h" (through
    // the proxy), credentials as percent-encoded user information.
    std::optional<std::string> proxy;
    // Sent as User-Agent when not empty; otherwise no User-Agent header.
    std::string user_agent;
    // 0 returns the redirect response itself.
    long max_redirects = 10;
    // A request that starts at https follows redirects to https only.
    bool forbid_https_to_http = false;
    // Certificates (PEM) trusted for this request beside the system's own.
    std::optional<std::filesystem::path> extra_ca_file;
    // Called once with the final response's head, before its first body chunk
    // (or at the end when the body is empty). Returning false aborts.
    std::function<bool(const Head&)> on_head;
    // When set, receives the body chunk by chunk instead of Response::body, with
    // no size limit (`low_speed` ends a stalled one). Returning false aborts the transfer.
    std::function<bool(std::string_view)> on_chunk;
};

struct Response {
    Head head;
    std::string body;  // empty when the request streamed its body
    std::string url;   // the address finally answered, credentials masked

    long status() const { return head.status; }
};

// Blocks until the whole response has arrived. The status is not judged:
// an error status is a response like any other. A body that does not stream
// fails beyond MAX_BODY_BYTES. Error texts never carry credentials.
Result<Response> perform(const Request& request);

// The same on the runtime's blocking pool: the awaiting task is suspended, no worker blocks.
desktop::Task<Result<Response>> perform_async(Request request);

// Whether `url` is a proxy address the client takes; the error text says why not.
Result<void> check_proxy_url(std::string_view url);

// The URL with any user name and password replaced by "***" (for logs and error texts).
std::string mask_url(std::string_view url);

// The status as "<code> <reason phrase>" ("404 Not Found"); the code alone when it has no standard phrase.
std::string status_text(long status);

// A host for a URL authority or a host:port flag: IPv6 literals in brackets.
std::string url_host(std::string_view host);

}  // namespace net
