#include "agent_api/http.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent_api/link.hpp"
#include "agent_api/log_targets.hpp"
#include "agent_api/records.hpp"
#include "agent_api/routes.hpp"
#include "supervisor/supervisor.hpp"
#include "base/text.hpp"
#include "logging/log.hpp"
#include "mcp/hub.hpp"
#include "store/store.hpp"

namespace mcp::api {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view EXTENSION_SCHEME = "chrome-extension://";
constexpr std::string_view PROFILES = "/api/profiles";

std::optional<std::string_view> header(const Request& request, http::field field) {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

Response make(const Request& request, http::status status, std::string body = {},
              std::string_view content_type = {}) {
    Response out{status, request.version()};
    out.keep_alive(request.keep_alive());
    if (!content_type.empty()) out.set(http::field::content_type, content_type);
    out.body() = std::move(body);
    out.prepare_payload();
    return out;
}

Response text(const Request& request, http::status status, std::string body) {
    return make(request, status, std::move(body), "text/plain; charset=utf-8");
}

// Only names that resolve to this machine: another name that a web page's
// DNS points at 127.0.0.1 must not reach the tokens.
bool host_is_ours(const Request& request, std::uint16_t port) {
    auto host = header(request, http::field::host);
    if (!host) return false;
    auto value = base::to_lower_ascii(*host);
    auto suffix = fmt::format(":{}", port);
    return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

// The extension id of an Origin "chrome-extension://<id>"; none for any other origin.
std::optional<std::string_view> extension_of(std::string_view origin) {
    if (!origin.starts_with(EXTENSION_SCHEME)) return std::nullopt;
    auto id = origin.substr(EXTENSION_SCHEME.size());
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    return id;
}

// The ads extension copy of some running profile.
bool is_staged_extension(const supervisor::Supervisor& supervisor, std::string_view extension) {
    for (auto id : supervisor.running_ids())
        if (staged_extension_id(id) == extension) return true;
    return false;
}

bool is_json_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    auto mime = base::to_lower_ascii(base::trim(content_type->substr(0, content_type->find(';'))));
    if (mime == "application/json") return true;
    return mime.starts_with("application/") && mime.ends_with("+json");
}

// Percent-decoded; none when an escape is malformed.
std::optional<std::string> decode_segment(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        auto value = base::parse_number<unsigned char>(segment.substr(i + 1, 2), {.base = 16});
        if (!value) return std::nullopt;
        out += static_cast<char>(*value);
        i += 2;
    }
    return out;
}

// One sign, "+" or "-", as integers are written.
std::optional<std::int64_t> parse_id(std::string_view text) {
    return base::parse_number<std::int64_t>(text, {.plus = true});
}

enum class Route { Connect, Disconnect, Profiles, Session };

struct Match {
    Route route;
    http::verb method;
    std::string segment;  // the raw id segment of the session route
};

std::optional<Match> match(std::string_view path) {
    if (path == "/api/connect") return Match{Route::Connect, http::verb::post, {}};
    if (path == "/api/disconnect") return Match{Route::Disconnect, http::verb::post, {}};
    if (path == PROFILES) return Match{Route::Profiles, http::verb::get, {}};
    if (path.starts_with(PROFILES) && path.size() > PROFILES.size() && path[PROFILES.size()] == '/' &&
        path.ends_with("/session")) {
        auto segment = path.substr(PROFILES.size() + 1);
        segment.remove_suffix(std::string_view("/session").size());
        if (!segment.empty() && segment.find('/') == std::string_view::npos)
            return Match{Route::Session, http::verb::get, std::string(segment)};
    }
    return std::nullopt;
}

// Every response to an admitted extension lets its page read the answer.
void allow_origin(Response& response, std::string_view origin) {
    response.set(http::field::access_control_allow_origin, origin);
    response.set(http::field::access_control_expose_headers, "*");
    response.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
}

Response preflight(const Request& request) {
    auto out = make(request, http::status::ok);
    out.set(http::field::access_control_allow_methods, "GET,POST");
    if (auto asked = header(request, http::field::access_control_request_headers))
        out.set(http::field::access_control_allow_headers, *asked);
    return out;
}

Response reply(const Request& request, Reply answer) {
    if (answer.body.empty()) return make(request, static_cast<http::status>(answer.status));
    return make(request, static_cast<http::status>(answer.status), std::move(answer.body), "application/json");
}

std::optional<Response> type_rejection(const Request& request) {
    if (is_json_type(header(request, http::field::content_type))) return std::nullopt;
    return text(request, http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`");
}

template <class T>
std::optional<Response> body_rejection(const Request& request, const Result<T>& read) {
    if (read) return std::nullopt;
    // Not JSON at all, or JSON of another shape.
    if (read.error().kind() == AppError::Kind::Json)
        return text(request, http::status::bad_request,
                    "Failed to parse the request body as JSON: " + read.error().payload());
    return text(request, http::status::unprocessable_entity,
                "Failed to deserialize the JSON body into the target type: " + read.error().payload());
}

Response route(const Agents& agents, const Request& request, std::optional<std::string_view> extension) {
    auto target = std::string_view(request.target().data(), request.target().size());
    auto path = target.substr(0, target.find('?'));
    auto found = match(path);
    if (!found) return make(request, http::status::not_found);
    if (request.method() != found->method) {
        auto out = make(request, http::status::method_not_allowed);
        out.set(http::field::allow, found->method == http::verb::get ? "GET" : "POST");
        return out;
    }
    // A page may act on a profile only through that profile's own staged copy.
    auto own_profile = [&](std::int64_t id) { return !extension || staged_extension_id(id) == *extension; };

    switch (found->route) {
        case Route::Profiles: {
            if (!extension) return reply(request, list_profiles(agents));
            auto ours = [&](std::int64_t id) { return staged_extension_id(id) == *extension; };
            return reply(request, list_profiles(agents, ours));
        }
        case Route::Session: {
            auto segment = decode_segment(found->segment);
            auto id = segment ? parse_id(*segment) : std::nullopt;
            if (!id)
                return text(request, http::status::bad_request,
                            fmt::format("Invalid URL: Cannot parse `{}` to a `i64`", segment.value_or(found->segment)));
            if (!own_profile(*id)) return make(request, http::status::forbidden);
            return reply(request, session(agents, *id));
        }
        case Route::Connect: {
            // The type first: a body of another type is never parsed.
            if (auto rejected = type_rejection(request)) return std::move(*rejected);
            auto body = read_connect(request.body());
            if (auto rejected = body_rejection(request, body)) return std::move(*rejected);
            if (!own_profile(body->profile_id)) return make(request, http::status::forbidden);
            return reply(request, connect(agents, *body));
        }
        case Route::Disconnect: {
            if (auto rejected = type_rejection(request)) return std::move(*rejected);
            auto body = read_disconnect(request.body());
            if (auto rejected = body_rejection(request, body)) return std::move(*rejected);
            if (!own_profile(body->profile_id)) return make(request, http::status::forbidden);
            return reply(request, disconnect(agents, *body));
        }
    }
    return make(request, http::status::not_found);
}

}  // namespace

Response respond(const desktop::AppHandle& app, std::uint16_t port, const Request& request) {
    if (!host_is_ours(request, port)) return make(request, http::status::forbidden);
    const auto* store = app.try_state<store::Store>();
    const auto* hub = app.try_state<McpHub>();
    const auto* registry = app.try_state<supervisor::Supervisor>();
    if (!store || !hub || !registry) return make(request, http::status::internal_server_error);

    // Callers without an Origin are local programs (the agent server); a page
    // must be one of the staged ads extensions.
    auto origin = header(request, http::field::origin);
    std::optional<std::string_view> extension;
    if (origin) {
        extension = extension_of(*origin);
        if (!extension || !is_staged_extension(*registry, *extension)) return make(request, http::status::forbidden);
    }
    const bool is_preflight = request.method() == http::verb::options && origin &&
                              header(request, http::field::access_control_request_method);
    Agents agents{*store, *registry, *hub};
    Response out;
    try {
        out = is_preflight ? preflight(request) : route(agents, request, extension);
    } catch (const std::exception& e) {
        // A handler that throws (out of memory included) still owes its caller an answer.
        LOG_ERROR(log_targets::API, "agent API request ended with an error", {"error", e.what()});
        out = make(request, http::status::internal_server_error);
    } catch (...) {
        LOG_ERROR(log_targets::API, "agent API request ended with an unknown error");
        out = make(request, http::status::internal_server_error);
    }
    if (origin) allow_origin(out, *origin);
    return out;
}

}  // namespace mcp::api
