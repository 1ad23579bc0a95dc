#include "desktop/window_module.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/random.hpp"
#include "desktop/event_loop.hpp"
#include "desktop/ipc.hpp"
#include "desktop/plugins.hpp"
#include "desktop_window/dialog.hpp"
#include "desktop_window/drawing.hpp"
#include "desktop_window/log_targets.hpp"
#include "logging/log.hpp"

namespace desktop_window {

// The other half of the desktop layer: its types are this module's own words.
using namespace desktop;

namespace {

constexpr auto TARGET = log_targets::DESKTOP;

std::atomic<bool> loop_running{false};

// Runs `fn` on the main thread, from any thread.
void on_main_thread(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Replies this long never become script values on the main thread: built as
// one, a list of 10,000 profiles held it for seconds, and even as one script
// string its copy took a few hundred milliseconds. A page that says it can
// fetch them gets a one-time token and reads the bytes from our own scheme;
// any other caller gets the JSON text as a string.
constexpr std::size_t TEXT_REPLY_BYTES = 64 * 1024;

// Where the page fetches a parked reply: the token follows. No asset lives under it.
constexpr std::string_view PARKED_REPLY_PATH = "/.ipc-reply/";

// A parked reply the page never fetched goes after this.
constexpr guint PARKED_REPLY_SECONDS = 60;

// The most a page's requests for replies that are not there write to the log: one line in this time.
constexpr auto MISSING_REPLY_WARNING_EVERY = std::chrono::minutes(1);

// When the frame clock does not tick (a hidden window), queued events still go out after this.
constexpr guint EVENT_FLUSH_FALLBACK_MS = 50;

// `text` as a script string literal; JSON text only needs its quotes and
// backslashes escaped, the rest guards against any other text.
std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(byte));
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // Line and paragraph separators end a line in older script parsers.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    out.push_back('"');
    return out;
}

// Event messages of one page, posted from any thread and handed to the page
// together at the next frame: a burst costs the page one evaluation, in order.
class EventBatch : public std::enable_shared_from_this<EventBatch> {
public:
    EventBatch(WebKitWebView* view, std::shared_ptr<std::atomic<bool>> alive) : view_(view), alive_(std::move(alive)) {}

    void post(std::string message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queued_.push_back(std::move(message));
            if (scheduled_) return;
            scheduled_ = true;
        }
        on_main_thread([self = shared_from_this()] { self->schedule(); });
    }

    // The page went: what is still queued was meant for it alone. Main thread.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            queued_.clear();
        }
        cancel_sources();
    }

private:
    // Main thread: the next frame tick flushes, or the fallback timer when no frame comes.
    void schedule() {
        if (!*alive_) return;
        if (tick_id_ == 0 && gtk_widget_get_mapped(GTK_WIDGET(view_))) {
            tick_id_ = gtk_widget_add_tick_callback(
                GTK_WIDGET(view_),
                [](GtkWidget*, GdkFrameClock*, gpointer data) { return fired(data, &EventBatch::tick_id_); }, hold(),
                release);
        }
        if (timer_id_ == 0) {
            timer_id_ = g_timeout_add_full(
                G_PRIORITY_DEFAULT, EVENT_FLUSH_FALLBACK_MS,
                [](gpointer data) { return fired(data, &EventBatch::timer_id_); }, hold(), release);
        }
    }

    // A source's hold on the batch: it lives as long as the source does.
    gpointer hold() { return new std::shared_ptr<EventBatch>(shared_from_this()); }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<EventBatch>*>(data); }

    // The source that held `data` fired: its id is spent, and it goes once it has flushed.
    static gboolean fired(gpointer data, guint EventBatch::*id) {
        auto& batch = **static_cast<std::shared_ptr<EventBatch>*>(data);
        batch.*id = 0;
        batch.flush();
        return G_SOURCE_REMOVE;
    }

    void cancel_sources() {
        if (!*alive_) return;
        if (tick_id_ != 0) gtk_widget_remove_tick_callback(GTK_WIDGET(view_), std::exchange(tick_id_, 0));
        if (timer_id_ != 0) g_source_remove(std::exchange(timer_id_, 0));
    }

    void flush() {
        // The tick callback's data holds this object: removing its source here would free it mid-call.
        if (timer_id_ != 0) g_source_remove(std::exchange(timer_id_, 0));
        if (tick_id_ != 0) {
            auto id = std::exchange(tick_id_, 0);
            auto keep = shared_from_this();
            gtk_widget_remove_tick_callback(GTK_WIDGET(view_), id);
        }
        std::vector<std::string> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queued_);
            scheduled_ = false;
        }
        if (batch.empty() || !*alive_) return;
        std::string list = "[";
        for (const auto& message : batch) {
            if (list.size() > 1) list.push_back(',');
            list += message;
        }
        list.push_back(']');
        auto script = "window.__DURADAVUZIDA_IPC__?.deliverAll(" + js_string_literal(list) + ")";
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    WebKitWebView* view_;
    // Cleared when the window is gone: the view is not touched after that.
    std::shared_ptr<std::atomic<bool>> alive_;
    std::mutex mutex_;
    std::vector<std::string> queued_;
    bool scheduled_ = false;
    bool closed_ = false;
    // Main thread only.
    guint tick_id_ = 0;
    guint timer_id_ = 0;
};

// The calling thread's processor time: on a busy machine the clock on the wall also counts the waits.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool is_app_uri(std::string_view uri) {
    std::string_view origin = APP_ORIGIN;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

// The replies a page still waits for, with the script context each answer is
// built in. Touched on the main thread only. When the page goes, its channel
// drops the answers still to come: what they held is released then.
struct PendingCalls {
    struct Call {
        WebKitScriptMessageReply* reply = nullptr;
        JSCContext* context = nullptr;
    };
    std::unordered_map<std::uint64_t, Call> calls;
    std::uint64_t next = 0;

    std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context) {
        calls.emplace(++next, Call{reply, context});
        return next;
    }
    // The call's entry, taken out; none when it was released already.
    std::optional<Call> take(std::uint64_t id) {
        auto found = calls.find(id);
        if (found == calls.end()) return std::nullopt;
        auto call = found->second;
        calls.erase(found);
        return call;
    }
    static void release(const Call& call) {
        webkit_script_message_reply_unref(call.reply);
        g_object_unref(call.context);
    }
    void release_all() {
        for (const auto& entry : calls) release(entry.second);
        calls.clear();
    }
};

// Large replies waiting for their page to fetch them, each under its own
// unguessable token, served once. Main thread only.
struct ParkedReplies {
    struct Reply {
        std::string text;
        // The main thread's time on it so far, on the wall and of the processor.
        std::chrono::microseconds main_thread{0};
        std::chrono::microseconds cpu{0};
    };
    std::unordered_map<std::string, Reply> replies;
    // A page may ask for unknown tokens without end: the log hears of it once a minute at most.
    std::optional<std::chrono::steady_clock::time_point> warned_missing;

    std::string park(std::string text) {
        auto token = base::random_hex(16);
        replies.emplace(token, Reply{std::move(text)});
        return token;
    }
    std::optional<Reply> take(const std::string& token) {
        auto found = replies.find(token);
        if (found == replies.end()) return std::nullopt;
        auto reply = std::move(found->second);
        replies.erase(found);
        return reply;
    }
    bool warn_missing() {
        const auto now = std::chrono::steady_clock::now();
        if (warned_missing && now - *warned_missing < MISSING_REPLY_WARNING_EVERY) return false;
        warned_missing = now;
        return true;
    }
};

struct Window {
    AppHandle app;
    InvokeHandler handler;
    std::shared_ptr<const AssetTable> assets;
    std::shared_ptr<const CommandAuthority> authority;
    std::string label;
    WebKitWebView* view = nullptr;
    // Cleared when the window is gone; checked on the main thread before the view is touched.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<IpcChannel> channel;
    std::shared_ptr<PendingCalls> pending = std::make_shared<PendingCalls>();
    std::shared_ptr<ParkedReplies> parked = std::make_shared<ParkedReplies>();
    std::shared_ptr<EventBatch> events;

    // A fresh channel for every page, so a page's listeners end with it.
    void new_channel() {
        pending->release_all();
        pending = std::make_shared<PendingCalls>();
        // A reply parked for the page before is not for this one.
        parked = std::make_shared<ParkedReplies>();
        if (events) events->close();
        events = std::make_shared<EventBatch>(view, alive);
        // Pages of other origins never reach the channel (see on_ipc_message).
        Caller caller{label, true};
        channel = std::make_unique<IpcChannel>(app, handler, authority, caller,
                                               [batch = events](std::string message) { batch->post(std::move(message)); });
    }
};

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// `body` as the request's answer, handed over without a copy.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                       const std::string* policy) {
    auto size = static_cast<gint64>(body.size());
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    if (policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A parked reply goes to the window's own application page, once; a token that is unknown, spent or
// expired finds nothing.
void serve_parked_reply(Window* window, WebKitURISchemeRequest* request, std::string_view token) {
    const char* page = webkit_web_view_get_uri(window->view);
    if (webkit_uri_scheme_request_get_web_view(request) != window->view || !page || !is_app_uri(page)) {
        finish_not_found(request);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto cpu_started = thread_cpu_time();
    auto reply = window->parked->take(std::string(token));
    if (!reply) {
        if (window->parked->warn_missing()) LOG_WARN(TARGET, "a parked reply was asked for that is not there");
        finish_not_found(request);
        return;
    }
    const auto bytes = reply->text.size();
    finish_with_bytes(request, std::move(reply->text), "application/json", nullptr);
    const auto spent =
        reply->main_thread + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const auto cpu = reply->cpu + std::chrono::duration_cast<std::chrono::microseconds>(thread_cpu_time() - cpu_started);
    LOG_DEBUG(TARGET, "large reply handed to the page", {"bytes", bytes}, {"main_thread_us", spent.count()},
              {"cpu_us", cpu.count()});
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(PARKED_REPLY_PATH)) {
        serve_parked_reply(window, request, path.substr(PARKED_REPLY_PATH.size()));
        return;
    }
    auto served = window->assets->resolve(path);
    if (!served) {
        finish_not_found(request);
        return;
    }
    finish_with_bytes(request, std::move(served->bytes), served->content_type.c_str(),
                      served->policy ? &*served->policy : nullptr);
}

// Parks `text` for the page and answers the call with the token to fetch it by.
void park_reply(Window* window, const PendingCalls::Call& call, std::string text,
                std::chrono::steady_clock::time_point started, std::chrono::nanoseconds cpu_started) {
    const auto bytes = text.size();
    auto parked = window->parked;
    auto token = parked->park(std::move(text));
    auto note = std::string("{\"fetch\":\"") + token + "\"}";
    JSCValue* value = jsc_value_new_from_json(call.context, note.c_str());
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
    auto& entry = parked->replies.at(token);
    entry.main_thread = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    entry.cpu = std::chrono::duration_cast<std::chrono::microseconds>(thread_cpu_time() - cpu_started);
    std::weak_ptr<ParkedReplies> weak = parked;
    auto* expiry = new std::pair<std::weak_ptr<ParkedReplies>, std::string>(weak, token);
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, PARKED_REPLY_SECONDS,
        [](gpointer data) -> gboolean {
            auto& [owner, token] = *static_cast<std::pair<std::weak_ptr<ParkedReplies>, std::string>*>(data);
            if (auto replies = owner.lock()) replies->take(token);
            return G_SOURCE_REMOVE;
        },
        expiry, [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<ParkedReplies>, std::string>*>(data); });
    LOG_DEBUG(TARGET, "large reply parked for the page", {"bytes", bytes});
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* page = webkit_web_view_get_uri(window->view);
    if (!page || !is_app_uri(page) || !jsc_value_is_object(message)) {
        LOG_WARN(TARGET, "IPC refused from a page outside the application", {"page", page ? page : ""});
        webkit_script_message_reply_return_error_message(reply, "IPC is open to the application's own pages only");
        return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    auto parsed = parse_call_message(text ? text : "");
    g_free(text);
    if (!parsed) {
        webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
        return TRUE;
    }
    // The bridge says so when it can fetch a large reply; a bare call gets the reply's text.
    JSCValue* fetch = jsc_value_object_get_property(message, "fetch");
    const bool fetchable = jsc_value_is_boolean(fetch) && jsc_value_to_boolean(fetch);
    g_object_unref(fetch);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    auto alive = window->alive;
    auto pending = window->pending;
    const auto id = pending->add(reply, context);
    window->channel->call(std::move(parsed->command), std::move(parsed->args),
                          [window, pending, id, alive, fetchable](InvokeReply answer) {
        on_main_thread([window, pending, id, alive, fetchable, answer = std::move(answer)] {
            auto call = pending->take(id);
            if (!call) return;  // its page is gone, and what it held with it
            if (*alive) {
                const auto started = std::chrono::steady_clock::now();
                const auto cpu_started = thread_cpu_time();
                // One copy of a reply that may be megabytes long.
                std::string text;
                text.reserve(answer.json.size() + 24);
                text += answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
                text += answer.json;
                text += '}';
                const auto bytes = text.size();
                const bool large = bytes >= TEXT_REPLY_BYTES;
                if (large && fetchable) {
                    park_reply(window, *call, std::move(text), started, cpu_started);
                } else {
                    JSCValue* value = large ? jsc_value_new_string(call->context, text.c_str())
                                            : jsc_value_new_from_json(call->context, text.c_str());
                    webkit_script_message_reply_return_value(call->reply, value);
                    g_object_unref(value);
                }
                if (large && !fetchable) {
                    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started);
                    const auto cpu = std::chrono::duration_cast<std::chrono::microseconds>(thread_cpu_time() - cpu_started);
                    LOG_DEBUG(TARGET, "large reply handed to the page as text", {"bytes", bytes},
                              {"main_thread_us", spent.count()}, {"cpu_us", cpu.count()});
                }
            }
            PendingCalls::release(*call);
        });
    });
    return TRUE;
}

// The interface stays on its own origin: any other address is refused here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        LOG_INFO(TARGET, "navigation away from the application refused", {"url", uri ? uri : ""});
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->new_channel();
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        LOG_DEBUG(TARGET, "page loaded", {"url", uri ? uri : ""});
    }
}

// Only the real-window tests ask for it: a WebDriver session may then drive the window, and
// nothing else changes. Without the variable the web context allows no automation at all.
bool automation_requested() {
    const char* value = std::getenv("DURADAVUZIDA_AUTOMATION");
    return value && std::string_view(value) == "1";
}

// "0.3.1" as three numbers; a part that is missing or not a number reads as 0.
std::array<guint64, 3> version_numbers(std::string_view version) {
    std::array<guint64, 3> parts{};
    for (auto& part : parts) {
        auto dot = version.find('.');
        auto field = version.substr(0, dot);
        std::from_chars(field.data(), field.data() + field.size(), part);
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    return parts;
}

// The session drives the one main view; it never opens a window of its own.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, window->app.product_name().c_str());
    auto [major, minor, micro] = version_numbers(window->app.version());
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), window);
    LOG_INFO(TARGET, "automation session started");
}

Result<int> open_window(AppHandle app, InvokeHandler handler, std::shared_ptr<const AssetTable> assets,
                        std::shared_ptr<const CommandAuthority> authority, WindowSettings settings) {
    // WebKit's own inspector servers would listen on loopback outside our own-user check; only automation
    // keeps what the environment asks for.
    if (!automation_requested()) {
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // The program name and the window's class, by which the desktop finds the desktop file. The class is set
    // after the toolkit's start, which would give it a capital.
    const std::string identifier(base::build::identifier());
    g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the window: no display");
    gdk_set_program_class(identifier.c_str());
    // Never freed: the window's callbacks may run until the process ends.
    auto* window = new Window();
    window->app = std::move(app);
    window->handler = std::move(handler);
    window->assets = std::move(assets);
    window->authority = std::move(authority);
    window->label = settings.label;

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, serve_scheme, window, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
    const bool automation = automation_requested();
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), window);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    const std::string opener(opener_page_script());
    WebKitUserScript* opener_script =
        webkit_user_script_new(opener.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, opener_script);
    webkit_user_script_unref(opener_script);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), window);

    window->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    window->new_channel();
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(top), settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(top), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_name(top, settings.label.c_str());
    const auto& icon = settings.icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        // The pixels are read in place, never copied or freed.
        GdkPixbuf* picture = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()),
                                                      GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(top), picture);
        g_object_unref(picture);
    }
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(window->view));
    // A session that ends closes the page it drove, and with it the application.
    if (automation) {
        g_signal_connect(window->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer top) {
                             gtk_widget_destroy(GTK_WIDGET(top));
                         }),
                         top);
    }
    g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         *static_cast<Window*>(data)->alive = false;
                         request_quit({0, false});
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     window);

    // Without a GPU the web view draws without compositing: composited, every frame that changes
    // anything goes through the software GL of the whole window, 100-250 ms a frame under Xvfb, where
    // drawn in place it repaints only what changed. The policy holds only for a web process not yet
    // started, so the GL probe runs before the first load.
    if (draws_in_software(window->view)) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitUserScript* mark = webkit_user_script_new(SOFTWARE_DRAWING_MARK, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, mark);
        webkit_user_script_unref(mark);
    }
    // The entry page opens as the root path: the interface's router sees "/", not "/index.html".
    std::string_view page = settings.url;
    if (page == "index.html") page = "";
    auto start = std::string(APP_ORIGIN) + "/" + std::string(page);
    webkit_web_view_load_uri(window->view, start.c_str());
    gtk_widget_show_all(top);

    set_quit_action([] { on_main_thread([] { gtk_main_quit(); }); });
    auto ready = std::move(settings.on_ready);
    on_main_thread([ready = std::move(ready)] {
        loop_running = true;
        if (ready) ready();
        open_ipc_delivery();
    });
    gtk_main();
    loop_running = false;
    set_quit_action({});
    if (*window->alive) gtk_widget_destroy(top);  // the loop ended by request: close the window
    return quit_request().value_or(QuitRequest{}).code;
}

bool loop_is_running() { return loop_running; }

}  // namespace
}  // namespace desktop_window

extern "C" __attribute__((visibility("default"))) const desktop::WindowModule* duradavuzida_window_module() {
    static const desktop::WindowModule module{desktop_window::open_window, desktop_window::loop_is_running,
                                                 desktop_window::show_dialog};
    return &module;
}
