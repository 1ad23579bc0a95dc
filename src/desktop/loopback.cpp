#include "desktop/loopback.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/random.hpp"
#include "base/text.hpp"
#include "desktop/ipc.hpp"
#include "desktop/listeners.hpp"
#include "desktop/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto TARGET = log_targets::DESKTOP;
constexpr std::string_view COOKIE = "duradavuzida_session";
constexpr std::string_view IPC_PATH = "/ipc";
constexpr std::size_t BODY_LIMIT = 64 * 1024;
// A page that stops reading must not make the core hold its answers and events without bound.
constexpr std::size_t QUEUE_LIMIT = 64 * 1024 * 1024;
// A message leaves in frames of this size, so that what the page reads of a large one shows.
constexpr std::size_t PIECE = 1024 * 1024;

// Compares secrets in time independent of where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value of the cookie `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto end = header.find(';');
        auto pair = trim_spaces(header.substr(0, end));
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return {};
}

// The value of `name` in the query of `target`, or none.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
    auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    auto query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// A page's IPC WebSocket: reads calls, writes answers and events in order.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    using Stream = websocket::stream<beast::tcp_stream>;

    explicit Socket(Stream stream) : ws_(std::move(stream)), wake_(ws_.get_executor()) {
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    Task<void> run(AppHandle app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority,
                   http::request<http::string_body> upgrade) {
        auto self = shared_from_this();
        ws_.read_message_max(MAX_CALL_BYTES);
        // Frames of our own size (PIECE): cut into frames of the default 4 KiB, a large answer
        // costs a trip through the runtime per frame, which dwarfs writing it.
        ws_.auto_fragment(false);
        auto accepted = co_await ws_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
        if (std::get<0>(accepted)) co_return;
        std::weak_ptr<Socket> weak = self;
        auto post = [weak](std::string message) {
            if (auto socket = weak.lock()) socket->enqueue(std::move(message));
        };
        IpcChannel channel(std::move(app), std::move(handler), std::move(authority), Caller{}, std::move(post));
        asio::co_spawn(ws_.get_executor(), write_loop(self), asio::detached);
        beast::flat_buffer buffer;
        for (;;) {
            auto read = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(read)) break;
            if (ws_.got_text()) channel.receive(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        channel.close();
        closed_ = true;
        wake_.cancel();
    }

    // One message of any size joins what is unsent while that is within the
    // limit; past it, the page is cut off once it has read nothing since the
    // last message found it so. A page that reads slowly gets every answer.
    void enqueue(std::string message) {
        bool overflow = false;
        {
            std::lock_guard lock(mutex_);
            if (dropped_) return;
            if (unsent_ > QUEUE_LIMIT) {
                overflow = over_at_ && *over_at_ == written_;
                over_at_ = written_;
            } else {
                over_at_.reset();
            }
            if (overflow) {
                dropped_ = true;
                outbox_.clear();
            } else {
                unsent_ += message.size();
                outbox_.push_back(std::move(message));
            }
        }
        if (overflow) {
            LOG_WARN(TARGET, "page connection closed: too much queued for it unsent");
            asio::post(ws_.get_executor(), [self = shared_from_this()] {
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
            });
            return;
        }
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
    }

private:
    static Task<void> write_loop(std::shared_ptr<Socket> self) {
        while (!self->closed_) {
            std::optional<std::string> next;
            {
                std::lock_guard lock(self->mutex_);
                if (!self->outbox_.empty()) {
                    next = std::move(self->outbox_.front());
                    self->outbox_.pop_front();
                }
            }
            if (next) {
                self->ws_.text(true);
                std::string_view rest = *next;
                do {
                    const auto piece = std::min(rest.size(), PIECE);
                    const bool last = piece == rest.size();
                    auto written = co_await self->ws_.async_write_some(last, asio::buffer(rest.data(), piece),
                                                                       asio::as_tuple(asio::use_awaitable));
                    if (std::get<0>(written)) co_return;
                    rest.remove_prefix(piece);
                    std::lock_guard lock(self->mutex_);
                    self->unsent_ -= std::min(self->unsent_, piece);
                    self->written_ += piece;
                } while (!rest.empty());
                continue;
            }
            co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    Stream ws_;
    asio::steady_timer wake_;
    std::mutex mutex_;
    std::deque<std::string> outbox_;
    // Bytes queued and not yet written, the rest of the one being written included.
    std::size_t unsent_ = 0;
    // Bytes written since the page connected, and their count when a message last found `unsent_` over the limit.
    std::uint64_t written_ = 0;
    std::optional<std::uint64_t> over_at_;
    bool dropped_ = false;
    bool closed_ = false;
};

}  // namespace

Result<std::uint16_t> parse_loopback_address(std::string_view text) {
    constexpr std::string_view host = "127.0.0.1:";
    if (!text.starts_with(host)) return fail("the interface is served on 127.0.0.1 only (127.0.0.1:PORT)");
    auto digits = text.substr(host.size());
    auto port = base::parse_number<std::uint16_t>(digits);
    if (!port) return fail("invalid port in " + std::string(text));
    return *port;
}

struct LoopbackFrontEnd::Inner {
    AppHandle app;
    InvokeHandler handler;
    std::shared_ptr<const AssetTable> assets;
    std::shared_ptr<const CommandAuthority> authority;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::string token = base::random_hex(32);
    // The printed address is good for one load: a copy of it seen later (a
    // history, a log, a screen) opens nothing.
    mutable std::atomic<bool> token_spent{false};
    std::string session = base::random_hex(32);
    TaskHandle accepting;

    Inner(AppHandle handle, InvokeHandler on_invoke, std::shared_ptr<const AssetTable> table,
          std::shared_ptr<const CommandAuthority> commands, base::UniqueFd listener)
        : app(std::move(handle)),
          handler(std::move(on_invoke)),
          assets(std::move(table)),
          authority(std::move(commands)),
          acceptor(adopt_listener(std::move(listener))) {}

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    static Task<void> accept_loop(std::shared_ptr<Inner> self) {
        // Pages' sessions end when the front end stops.
        ConnectionGroup connections;
        for (;;) {
            const asio::any_io_executor strand = asio::make_strand(runtime().executor());
            auto accepted = co_await accept_own(self->acceptor, strand);
            if (!accepted) {
                if (accepted.error() != asio::error::operation_aborted)
                    LOG_ERROR(TARGET, "loopback interface stopped: " + accepted.error().message());
                co_return;
            }
            auto socket = std::move(*accepted);
            auto ex = socket.get_executor();
            connections.spawn(ex, serve(self, std::move(socket)));
        }
    }

    // Only the address we print: a name that a page's DNS points at 127.0.0.1 is another site.
    bool host_is_ours(const http::request<http::string_body>& req) const {
        auto host = req.find(http::field::host);
        return host != req.end() && host->value() == "127.0.0.1:" + std::to_string(port);
    }

    http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                            std::string body) const {
        http::response<http::string_body> res{status, req.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    // Who may be answered: a page of our own origin that holds the token or the session cookie.
    enum class Access { Refused, Session, Token };
    Access access(const http::request<http::string_body>& req, bool needs_origin) const {
        auto origin_header = req.find(http::field::origin);
        if (origin_header != req.end()) {
            if (origin_header->value() != origin()) return Access::Refused;
        } else if (needs_origin) {
            return Access::Refused;
        }
        auto cookie = req.find(http::field::cookie);
        if (cookie != req.end() && same_secret(cookie_value(cookie->value(), COOKIE), session)) return Access::Session;
        if (auto token_param = query_value(req.target(), "token");
            token_param && same_secret(*token_param, token) && !token_spent.load())
            return Access::Token;
        return Access::Refused;
    }

    http::response<http::string_body> respond(const http::request<http::string_body>& req) const {
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return plain(req, http::status::method_not_allowed, "method not allowed");
        if (!host_is_ours(req)) return plain(req, http::status::forbidden, "forbidden");
        auto granted = access(req, false);
        if (granted == Access::Token && token_spent.exchange(true)) granted = Access::Refused;
        if (granted == Access::Refused) return plain(req, http::status::forbidden, "forbidden");
        std::string_view target = req.target();
        if (granted == Access::Token) {
            // The token leaves the address at once: the page, its history and a reload see only the cookie.
            auto res = plain(req, http::status::see_other, "");
            res.set(http::field::location, std::string(target.substr(0, target.find('?'))));
            res.set(http::field::set_cookie,
                    std::string(COOKIE) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
            return res;
        }
        auto served = assets->resolve(target);
        if (!served) return plain(req, http::status::not_found, "not found");
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, served->content_type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        // No page of another port of this machine may frame a document: inside a frame it would open the socket.
        if (served->content_type.starts_with("text/html")) {
            res.set("Content-Security-Policy",
                    served->policy ? *served->policy + "; frame-ancestors 'none'" : "frame-ancestors 'none'");
            res.set("X-Frame-Options", "DENY");
        } else if (served->policy) {
            res.set("Content-Security-Policy", *served->policy);
        }
        res.keep_alive(req.keep_alive());
        res.body() = std::move(served->bytes);
        res.prepare_payload();
        return res;
    }

    static Task<void> serve(std::shared_ptr<Inner> self, tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(BODY_LIMIT);
            stream.expires_after(std::chrono::seconds(60));
            auto read = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(read)) co_return;
            auto req = parser.release();
            if (websocket::is_upgrade(req)) {
                std::string_view path = req.target();
                path = path.substr(0, path.find('?'));
                if (path == IPC_PATH && self->host_is_ours(req) && self->access(req, true) == Access::Session) {
                    stream.expires_never();
                    auto socket = std::make_shared<Socket>(Socket::Stream(std::move(stream)));
                    auto app = self->app;
                    auto handler = self->handler;
                    auto authority = self->authority;
                    auto session = socket->run(std::move(app), std::move(handler), std::move(authority), std::move(req));
                    co_await std::move(session);
                    co_return;
                }
                auto refused = self->plain(req, http::status::forbidden, "forbidden");
                refused.keep_alive(false);
                co_await http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
                co_return;
            }
            auto res = self->respond(req);
            bool keep = res.keep_alive();
            auto written = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(written) || !keep) {
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    }
};

Result<LoopbackFrontEnd> LoopbackFrontEnd::start(AppHandle app, InvokeHandler handler,
                                                 std::shared_ptr<const AssetTable> assets,
                                                 std::shared_ptr<const CommandAuthority> authority,
                                                 std::uint16_t port) {
    auto listener = TRY(base::with_context(listen_loopback(port), "cannot listen on 127.0.0.1:" + std::to_string(port),
                                           base::Cause::Message));
    const auto bound = bound_port(listener.get());
    auto inner = std::make_shared<Inner>(std::move(app), std::move(handler), std::move(assets), std::move(authority),
                                         std::move(listener));
    inner->port = bound;
    inner->accepting = spawn(Inner::accept_loop(inner));
    LOG_INFO(TARGET, "loopback interface listening", {"port", inner->port});
    return LoopbackFrontEnd(inner);
}

std::uint16_t LoopbackFrontEnd::port() const { return inner_->port; }
std::string LoopbackFrontEnd::origin() const { return inner_->origin(); }
std::string LoopbackFrontEnd::url() const { return inner_->origin() + "/?token=" + inner_->token; }

void LoopbackFrontEnd::stop() const {
    asio::post(inner_->acceptor.get_executor(), [inner = inner_] {
        beast::error_code ignored;
        inner->acceptor.close(ignored);
    });
}

}  // namespace desktop
