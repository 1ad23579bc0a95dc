#include "desktop/loopback.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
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
// Tells a page that events were left out for it: it reads its state again, as after a reconnect.
constexpr std::string_view MISSED_EVENTS = R"({"missed":"events"})";
constexpr std::string_view DROPPED_ANSWER = "the answer was dropped: the page reads its answers too slowly";
// An answer this small always joins what waits for its page: the calls read bound their number.
constexpr std::size_t SMALL_ANSWER = 4 * 1024;

// Made at start-up: throwing a copy allocates nothing when the memory is gone.
const std::length_error CALL_DOES_NOT_FIT("the call does not fit in the memory left");

// The allocator of the buffer a call is read into. A call too large for the memory left fails its read
// as a full buffer does, with an error the read hands back; a failed allocation would be thrown past the
// read's own handler instead, leaving the page's socket open and never read again.
template <class T>
struct CallAllocator {
    using value_type = T;
    CallAllocator() = default;
    template <class U>
    CallAllocator(const CallAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        try {
            return std::allocator<T>().allocate(n);
        } catch (const std::bad_alloc&) {
            throw CALL_DOES_NOT_FIT;
        }
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <class U>
    bool operator==(const CallAllocator<U>&) const noexcept {
        return true;
    }
};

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

// An event as the IPC channel writes it: {"callback":N,"value":{"event":...
bool is_event(std::string_view message) {
    constexpr std::string_view head = R"({"callback":)";
    if (!message.starts_with(head)) return false;
    message.remove_prefix(head.size());
    const auto digits = message.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string_view::npos && message.substr(digits).starts_with(R"(,"value":{"event":)");
}

// The id of an answer {"id":ID,"ok":...}; empty for any other message.
std::string_view answer_id(std::string_view message) {
    constexpr std::string_view head = R"({"id":)";
    if (!message.starts_with(head)) return {};
    const auto end = message.substr(0, 64).find(R"(,"ok":)");
    return end == std::string_view::npos ? std::string_view{} : message.substr(head.size(), end - head.size());
}

// Notes when the socket last took a byte: a page that reads slowly shows its progress before a whole
// frame has gone.
class WriteClock {
    friend class beast::rate_policy_access;
    static constexpr std::size_t all = std::numeric_limits<std::size_t>::max();
    std::size_t available_read_bytes() const noexcept { return all; }
    std::size_t available_write_bytes() const noexcept { return all; }
    void transfer_read_bytes(std::size_t) const noexcept {}
    void transfer_write_bytes(std::size_t n) noexcept {
        if (n > 0) last_ = std::chrono::steady_clock::now();
    }
    void on_timer() const noexcept {}
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();

public:
    std::chrono::steady_clock::time_point last_write() const { return last_; }
};

// A page's IPC WebSocket: reads calls, writes answers and events in order.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    using Stream = websocket::stream<beast::basic_stream<tcp, asio::any_io_executor, WriteClock>>;

    Socket(Stream stream, PageLimits limits)
        : ws_(std::move(stream)),
          limits_(limits),
          wake_(ws_.get_executor()),
          readable_(ws_.get_executor()),
          watch_(ws_.get_executor()) {
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    Task<void> run(AppHandle app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority,
                   http::request<http::string_body> upgrade) {
        auto self = shared_from_this();
        ws_.read_message_max(MAX_CALL_BYTES);
        // Frames of our own size (the piece): cut into frames of the default 4 KiB, a large answer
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
        asio::co_spawn(ws_.get_executor(), watch_loop(self), asio::detached);
        beast::basic_flat_buffer<CallAllocator<char>> buffer;
        while (!ended_) {
            // A page with too much unsent keeps its further calls in its socket until it has read.
            const bool may_read = co_await until_readable();
            if (!may_read) break;
            auto read = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(read) == websocket::error::message_too_big)
                LOG_WARN(TARGET, "page call refused: larger than the largest call",
                         {"limit_bytes", MAX_CALL_BYTES});
            if (std::get<0>(read) == websocket::error::buffer_overflow) {
                // Its bytes do not fit, so neither does its id: the page answers it once the connection is closed.
                LOG_WARN(TARGET, std::string(UNREAD_CALL), {"bytes_read", buffer.size()});
                close_socket();
            }
            if (std::get<0>(read)) break;
            // The read was waiting already when the page fell behind: its call waits as those in the
            // socket do, so that its answer is not made while another answer past the limit waits.
            const bool may_run = co_await until_readable();
            if (!may_run) break;
            // Read in place: a copy of a large call may be what the memory left has no room for.
            const auto data = buffer.cdata();
            const std::string_view message(static_cast<const char*>(data.data()), data.size());
            if (ws_.got_text() && !channel.receive(message)) {
                close_socket();
                break;
            }
            buffer.consume(buffer.size());
        }
        channel.close();
        end();
    }

    // A message joins what waits for the page when it fits within the limit with what waits behind the
    // message being written. An event that does not is left out, and becomes the one notice that events
    // were missed (one that finds nothing unsent joins whatever its size); an answer that does not joins
    // when no other answer past the limit waits, and becomes an error answer otherwise. Small answers and
    // a channel's messages always join: the calls read bound their number.
    void enqueue(std::string message) {
        bool missed = false;
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            if (cut_) return;
            const bool was_over = over_locked();
            const bool fits = behind_head_locked() + message.size() <= limits_.queue;
            bool past = false;
            if (is_event(message)) {
                if (!fits && unsent_locked() > 0) {
                    if (missed_queued_) return;
                    missed_queued_ = missed = true;
                    message = std::string(MISSED_EVENTS);
                }
            } else if (const auto id = answer_id(message); !id.empty() && !fits && message.size() > SMALL_ANSWER) {
                if (past_behind_locked()) {
                    dropped = true;
                    message = R"({"id":)" + std::string(id) + R"(,"ok":false,"value":")" + std::string(DROPPED_ANSWER) +
                              R"("})";
                } else {
                    past = true;
                    ++past_;
                }
            }
            queued_ += message.size();
            outbox_.push_back({std::move(message), past});
            if (!was_over && over_locked()) over_since_ = std::chrono::steady_clock::now();
        }
        if (missed) LOG_WARN(TARGET, "page missed events: too much queued for it unsent");
        if (dropped) LOG_WARN(TARGET, "page answer dropped: too much queued for it unsent");
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
    }

private:
    struct Queued {
        std::string text;
        // An answer that joined past the limit.
        bool past = false;
    };

    std::size_t unsent_locked() const { return queued_ + writing_; }
    bool over_locked() const { return unsent_locked() > limits_.queue; }
    // The message at the head is the one being written, or the next when none is.
    bool head_queued_locked() const { return writing_ == 0 && !outbox_.empty(); }
    std::size_t behind_head_locked() const {
        return head_queued_locked() ? queued_ - outbox_.front().text.size() : queued_;
    }
    bool past_behind_locked() const { return past_ > (head_queued_locked() && outbox_.front().past ? 1u : 0u); }
    bool readable() {
        std::lock_guard lock(mutex_);
        return !over_locked() && !past_behind_locked();
    }

    // Waits until the page may be given another call; false when the socket ends meanwhile.
    Task<bool> until_readable() {
        while (!readable()) {
            readable_.expires_at(asio::steady_timer::time_point::max());
            co_await readable_.async_wait(asio::as_tuple(asio::use_awaitable));
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none || ended_) co_return false;
        }
        co_return !ended_;
    }

    // The page learns at once, and answers every call it still waits for.
    void close_socket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Ends the loops; on the socket's strand.
    void end() {
        ended_ = true;
        wake_.cancel();
        readable_.cancel();
        watch_.cancel();
    }

    static Task<void> write_loop(std::shared_ptr<Socket> self) {
        const auto piece_limit = std::max<std::size_t>(self->limits_.piece, 1);
        while (!self->ended_) {
            std::optional<std::string> next;
            {
                std::lock_guard lock(self->mutex_);
                if (!self->outbox_.empty()) {
                    auto head = std::move(self->outbox_.front());
                    self->outbox_.pop_front();
                    self->queued_ -= head.text.size();
                    self->writing_ = head.text.size();
                    if (head.past) --self->past_;
                    if (head.text == MISSED_EVENTS) self->missed_queued_ = false;
                    next = std::move(head.text);
                }
            }
            if (next) {
                self->readable_.cancel();
                self->ws_.text(true);
                std::string_view rest = *next;
                do {
                    const auto piece = std::min(rest.size(), piece_limit);
                    const bool last = piece == rest.size();
                    auto written = co_await self->ws_.async_write_some(last, asio::buffer(rest.data(), piece),
                                                                       asio::as_tuple(asio::use_awaitable));
                    if (std::get<0>(written)) {
                        self->end();
                        co_return;
                    }
                    rest.remove_prefix(piece);
                    {
                        std::lock_guard lock(self->mutex_);
                        self->writing_ -= piece;
                    }
                    self->readable_.cancel();
                } while (!rest.empty());
                continue;
            }
            co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    // Cuts the page off once it has taken nothing for the stall time while over the limit.
    static Task<void> watch_loop(std::shared_ptr<Socket> self) {
        using namespace std::chrono;
        const auto stall = self->limits_.stall;
        const auto step = std::max<steady_clock::duration>(stall / 4, milliseconds(10));
        while (!self->ended_) {
            self->watch_.expires_after(step);
            co_await self->watch_.async_wait(asio::as_tuple(asio::use_awaitable));
            if (self->ended_) break;
            const auto wrote = beast::get_lowest_layer(self->ws_).rate_policy().last_write();
            bool stalled = false;
            {
                std::lock_guard lock(self->mutex_);
                stalled = self->over_locked() && steady_clock::now() - std::max(wrote, self->over_since_) >= stall;
                if (stalled) {
                    self->cut_ = true;
                    self->outbox_.clear();
                    self->queued_ = 0;
                    self->past_ = 0;
                }
            }
            if (!stalled) continue;
            LOG_WARN(TARGET, "page connection closed: it read nothing with too much queued for it unsent",
                     {"seconds", duration_cast<duration<double>>(stall).count()});
            self->close_socket();
            self->end();
        }
    }

    Stream ws_;
    const PageLimits limits_;
    asio::steady_timer wake_;
    asio::steady_timer readable_;
    asio::steady_timer watch_;
    std::mutex mutex_;
    // Messages not yet begun, and their bytes; the bytes of the one being written not yet written.
    std::deque<Queued> outbox_;
    std::size_t queued_ = 0;
    std::size_t writing_ = 0;
    // Answers in the outbox that joined past the limit.
    std::size_t past_ = 0;
    // When the unsent bytes last went over the limit.
    std::chrono::steady_clock::time_point over_since_;
    bool missed_queued_ = false;
    bool cut_ = false;
    // Strand only.
    bool ended_ = false;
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
    PageLimits limits;
    TaskHandle accepting;

    Inner(AppHandle handle, InvokeHandler on_invoke, std::shared_ptr<const AssetTable> table,
          std::shared_ptr<const CommandAuthority> commands, base::UniqueFd listener, PageLimits page_limits)
        : app(std::move(handle)),
          handler(std::move(on_invoke)),
          assets(std::move(table)),
          authority(std::move(commands)),
          acceptor(adopt_listener(std::move(listener))),
          limits(page_limits) {}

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
                    auto socket = std::make_shared<Socket>(Socket::Stream(stream.release_socket()), self->limits);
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
                                                 std::uint16_t port, PageLimits limits) {
    auto listener = TRY(base::with_context(listen_loopback(port), "cannot listen on 127.0.0.1:" + std::to_string(port),
                                           base::Cause::Message));
    const auto bound = bound_port(listener.get());
    auto inner = std::make_shared<Inner>(std::move(app), std::move(handler), std::move(assets), std::move(authority),
                                         std::move(listener), limits);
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
