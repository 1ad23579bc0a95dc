#include "desktop_window/page_channel.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "desktop_window/app_scheme.hpp"
#include "desktop_window/log_targets.hpp"
#include "desktop_window/main_thread.hpp"
#include "logging/log.hpp"

namespace desktop_window {

using namespace desktop;

namespace {

constexpr auto TARGET = log_targets::DESKTOP;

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

// The failure a call too large to be taken gets, in the page's answer form.
const std::string CALL_TOO_LARGE = "the call is larger than " + std::to_string(MAX_CALL_BYTES >> 20) + " MiB";

// Answers the page's call as failed with `message`, a text of the page's own.
void answer_failed(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view message) {
    const auto text = nlohmann::json{{"ok", false}, {"value", std::string(message)}}.dump();
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

// The calling thread's processor time: on a busy machine the clock on the wall also counts the waits.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// Event messages of one page, posted from any thread and handed to the page
// together at the next frame: a burst costs the page one evaluation, in order.
class PageChannel::EventBatch : public std::enable_shared_from_this<EventBatch> {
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

// The replies a page still waits for, with the script context each answer is
// built in. Touched on the main thread only. When the page goes, its channel
// drops the answers still to come: what they held is released then.
struct PageChannel::PendingCalls {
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
struct PageChannel::ParkedReplies {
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

PageChannel::PageChannel(WebKitWebView* view, std::shared_ptr<std::atomic<bool>> alive, AppHandle app,
                         InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority, std::string label)
    : view_(view),
      alive_(std::move(alive)),
      app_(std::move(app)),
      handler_(std::move(handler)),
      authority_(std::move(authority)),
      label_(std::move(label)),
      pending_(std::make_shared<PendingCalls>()),
      parked_(std::make_shared<ParkedReplies>()) {
    renew();
}

void PageChannel::renew() {
    pending_->release_all();
    pending_ = std::make_shared<PendingCalls>();
    // A reply parked for the page before is not for this one.
    parked_ = std::make_shared<ParkedReplies>();
    if (events_) events_->close();
    events_ = std::make_shared<EventBatch>(view_, alive_);
    // Pages of other origins never reach the channel (see the window's message handler).
    Caller caller{label_, true};
    channel_ = std::make_unique<IpcChannel>(app_, handler_, authority_, caller,
                                            [batch = events_](std::string message) { batch->post(std::move(message)); });
}

// A parked reply goes to the window's own application page, once; a token that is unknown, spent or
// expired finds nothing.
bool PageChannel::serve_parked(WebKitURISchemeRequest* request, std::string_view path) {
    if (!path.starts_with(PARKED_REPLY_PATH)) return false;
    const auto token = path.substr(PARKED_REPLY_PATH.size());
    const char* page = webkit_web_view_get_uri(view_);
    if (webkit_uri_scheme_request_get_web_view(request) != view_ || !page || !is_app_uri(page)) {
        finish_not_found(request);
        return true;
    }
    const auto started = std::chrono::steady_clock::now();
    const auto cpu_started = thread_cpu_time();
    auto reply = parked_->take(std::string(token));
    if (!reply) {
        if (parked_->warn_missing()) LOG_WARN(TARGET, "a parked reply was asked for that is not there");
        finish_not_found(request);
        return true;
    }
    const auto bytes = reply->text.size();
    finish_with_bytes(request, std::move(reply->text), "application/json", nullptr);
    const auto spent =
        reply->main_thread + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    const auto cpu = reply->cpu + std::chrono::duration_cast<std::chrono::microseconds>(thread_cpu_time() - cpu_started);
    LOG_DEBUG(TARGET, "large reply handed to the page", {"bytes", bytes}, {"main_thread_us", spent.count()},
              {"cpu_us", cpu.count()});
    return true;
}

// Parks `text` for the page and answers the call with the token to fetch it by.
void PageChannel::park_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string text,
                             std::chrono::steady_clock::time_point started, std::chrono::nanoseconds cpu_started) {
    const auto bytes = text.size();
    auto parked = parked_;
    auto token = parked->park(std::move(text));
    auto note = std::string("{\"fetch\":\"") + token + "\"}";
    JSCValue* value = jsc_value_new_from_json(context, note.c_str());
    webkit_script_message_reply_return_value(reply, value);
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

void PageChannel::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
    char* text = jsc_value_to_json(message, 0);
    const std::string_view json = text ? text : "";
    // Refused before it is read, as the loopback front end refuses one: the page gets a failed call and goes on.
    if (json.size() > MAX_CALL_BYTES) {
        g_free(text);
        LOG_WARN(TARGET, "a call larger than the largest one taken was refused", {"bytes", json.size()});
        answer_failed(reply, jsc_value_get_context(message), CALL_TOO_LARGE);
        return;
    }
    auto parsed = parse_call_message(json);
    if (!parsed) {
        // A call the memory left could not read is answered as the loopback front end answers it.
        auto unread = ran_out_of_memory(parsed.error()) ? read_unread_call(json) : UnreadCall{};
        g_free(text);
        if (unread.failure) answer_failed(reply, jsc_value_get_context(message), *unread.failure);
        else webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
        return;
    }
    g_free(text);
    // The bridge says so when it can fetch a large reply; a bare call gets the reply's text.
    JSCValue* fetch = jsc_value_object_get_property(message, "fetch");
    const bool fetchable = jsc_value_is_boolean(fetch) && jsc_value_to_boolean(fetch);
    g_object_unref(fetch);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    auto alive = alive_;
    auto pending = pending_;
    const auto id = pending->add(reply, context);
    // The channel lives as long as its window, which is never freed.
    channel_->call(std::move(parsed->command), std::move(parsed->args),
                   [this, pending, id, alive, fetchable](InvokeReply answer) {
        on_main_thread([this, pending, id, alive, fetchable, answer = std::move(answer)] {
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
                    park_reply(call->reply, call->context, std::move(text), started, cpu_started);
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
}

}  // namespace desktop_window
