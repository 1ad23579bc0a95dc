/*
 * Page messages become calls on one shared thread, and replies and events travel back as JSON
 * text. A message enters at receive, is parsed, and call queues it; on the IPC thread the channel
 * checks plugin permission, then answers the command itself or passes it to the application's
 * handler. Replies and events both leave through State::send, which drops them once the channel is
 * closed. Callbacks hold the state weakly, so work that outlives its channel finds it gone and
 * stops. A separate path answers calls that could not be read for lack of memory.
 */
#include "desktop/ipc.hpp"
#include "base/json.hpp"
#include "base/json_scan.hpp"
#include "desktop/log_targets.hpp"
#include "logging/log.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace desktop {

namespace {

// A queue with a single consumer, so notify_one is enough. Closing it stops the next item from
// being taken but does not interrupt the one already running.
class IpcThread {
public:
    IpcThread() : thread_([this] { loop(); }) { thread_.detach(); }

    void set_open(bool open) {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        ready_.notify_one();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return open_ && !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so work may post more work or hold the queue. Nothing here
            // catches exceptions: one that escaped would end the process, so posted work has to
            // handle its own.
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool open_ = true;
    // Declared last because members are initialized in this order: the thread uses the mutex, the
    // queue and the flag as soon as it starts.
    std::thread thread_;
};

IpcThread& ipc_thread() {
    // Never destroyed: calls may still be queued while the process ends.
    static auto* thread = new IpcThread();
    return *thread;
}

constexpr auto TARGET = log_targets::DESKTOP;
constexpr std::string_view INVALID_MESSAGE = "invalid IPC message";

// Shared by all channels, so a listener id is unique in the process and not just within its page.
std::atomic<std::uint64_t> next_event_id{1};

// The reader's error for a text it ran out of memory on: short enough to be made without allocating.
AppError out_of_memory() { return AppError::json("out of memory"); }

// Wrapped around the reply's own text: a large answer copied into a new string costs a
// page fault for every page of fresh memory, far more than the copy.
std::string reply_message(const nlohmann::json& id, InvokeReply reply) {
    // The reply's text is spliced in as it stands and so must already be one JSON value. Id 7 with
    // a successful "null" gives {"id":7,"ok":true,"value":null}.
    const auto head = "{\"id\":" + id.dump() + ",\"ok\":" + (reply.ok ? "true" : "false") + ",\"value\":";
    auto message = std::move(reply.json);
    message.reserve(head.size() + message.size() + 1);
    message.insert(0, head);
    message += '}';
    return message;
}

}  // namespace

void post_to_ipc_thread(std::function<void()> work) { ipc_thread().post(std::move(work)); }
void hold_ipc_delivery() { ipc_thread().set_open(false); }
void open_ipc_delivery() { ipc_thread().set_open(true); }

std::string event_message(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                          const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json value;
    value["event"] = std::string(event);
    value["id"] = event_id;
    value["payload"] = payload;
    nlohmann::ordered_json message;
    message["callback"] = callback;
    message["value"] = std::move(value);
    return base::json::dump(message);
}

// What the channel and its pending callbacks share. The mutex guards the open flag and the
// listener list, and also serializes posting.
struct IpcChannel::State {
    AppHandle app;
    InvokeHandler handler;
    std::shared_ptr<const CommandAuthority> authority;
    Caller caller;
    Post post;

    std::mutex mutex;
    bool open = true;
    struct Listener {
        std::uint64_t event_id;
        std::string event;
        std::uint64_t callback;
    };
    std::vector<Listener> listeners;
    AppHandle::ListenerId app_listener = 0;
    std::shared_ptr<PageState> page;

    // Posting happens under the lock, so once close has released it no further message can go out.
    // In turn, Post must not call back into anything that takes this mutex.
    void send(std::string message) {
        std::lock_guard lock(mutex);
        if (open) post(std::move(message));
    }

    void deliver_event(std::string_view event, const nlohmann::ordered_json& payload) {
        std::vector<std::string> messages;
        {
            std::lock_guard lock(mutex);
            if (!open) return;
            for (const auto& listener : listeners)
                if (listener.event == event)
                    messages.push_back(event_message(listener.callback, event, listener.event_id, payload));
        }
        // Sent after the lock is released, because send takes the same non-recursive mutex. If the
        // channel closes in between, the remaining messages are dropped there.
        for (auto& message : messages) send(std::move(message));
    }

    // The commands of the event system, answered by the desktop layer itself.
    bool event_command(const std::string& command, const nlohmann::json& args, const ReplySink& reply) {
        // Returning true means the command was recognized and answered, even when the answer is a
        // failure over bad arguments. False leaves the reply untouched for the application's
        // handler.
        if (command == "plugin:event|listen") {
            auto event = args.find("event");
            auto handler = args.find("handler");
            if (event == args.end() || !event->is_string() || handler == args.end() || !handler->is_number_unsigned()) {
                reply.fail_text("invalid args for command listen");
                return true;
            }
            auto id = next_event_id++;
            {
                std::lock_guard lock(mutex);
                // The listener is active before its id is answered, so an event emitted on another
                // thread may reach the page ahead of the reply.
                listeners.push_back({id, event->get<std::string>(), handler->get<std::uint64_t>()});
            }
            reply.succeed(std::to_string(id));
            return true;
        }
        if (command == "plugin:event|unlisten") {
            auto event_id = args.find("eventId");
            if (event_id == args.end() || !event_id->is_number_unsigned()) {
                reply.fail_text("invalid args for command unlisten");
                return true;
            }
            auto id = event_id->get<std::uint64_t>();
            {
                std::lock_guard lock(mutex);
                // An id that is not in this channel's list removes nothing and still succeeds, so
                // unlistening twice does no harm.
                std::erase_if(listeners, [id](const Listener& listener) { return listener.event_id == id; });
            }
            reply.succeed("null");
            return true;
        }
        if (command == "plugin:event|emit") {
            auto event = args.find("event");
            if (event == args.end() || !event->is_string()) {
                reply.fail_text("invalid args for command emit");
                return true;
            }
            // A missing payload is emitted as JSON null.
            auto payload = args.contains("payload") ? nlohmann::ordered_json(args["payload"]) : nlohmann::ordered_json();
            // The channel's lock is not held here, which leaves deliver_event free to take it for
            // this page's own listeners.
            app.emit(event->get<std::string>(), payload);
            reply.succeed("null");
            return true;
        }
        if (command == "plugin:resources|close") {
            auto rid = args.find("rid");
            // The range is tested on the 64-bit value before it is converted to Rid: 4294967296 is
            // refused here instead of risking a match with another resource after narrowing.
            if (rid == args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
                reply.fail_text("invalid args `rid` for command `close`");
                return true;
            }
            if (page->close_resource(rid->get<PageState::Rid>()))
                reply.succeed("null");
            else
                reply.fail_text("resource id " + std::to_string(rid->get<std::uint64_t>()) + " is invalid");
            return true;
        }
        if (command == "plugin:app|version") {
            reply.succeed(json_string(app.version()));
            return true;
        }
        return false;
    }
};

IpcChannel::IpcChannel(AppHandle app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority,
                       Caller caller, Post post)
    : state_(std::make_shared<State>(std::move(app), std::move(handler), std::move(authority), std::move(caller),
                                     std::move(post))) {
    // The state owns the page, so a strong pointer in the page's callback would form a cycle and
    // neither would be freed.
    std::weak_ptr<State> weak = state_;
    state_->page = std::make_shared<PageState>([weak](std::string message) {
        if (auto state = weak.lock()) state->send(std::move(message));
    });
    state_->app_listener = state_->app.listen_any([weak](std::string_view event, const nlohmann::ordered_json& payload) {
        if (auto state = weak.lock()) state->deliver_event(event, payload);
    });
}

IpcChannel::~IpcChannel() { close(); }

void IpcChannel::close() {
    {
        std::lock_guard lock(state_->mutex);
        // Makes a second close harmless, as when the destructor follows an explicit call.
        if (!state_->open) return;
        state_->open = false;
        state_->listeners.clear();
    }
    // Done outside the lock, since a delivery under way may need it. The channel is already marked
    // closed, so anything sent during this teardown is discarded.
    state_->app.unlisten(state_->app_listener);
    state_->page->close();
}

void IpcChannel::call(std::string command, base::json::Document args, std::function<void(InvokeReply)> reply) {
    std::weak_ptr<State> weak = state_;
    auto sink = ReplySink([weak, reply = std::move(reply)](InvokeReply answer) {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->open) return;
        }
        // The lock is released first because the reply may itself need it: the one receive passes
        // in goes through State::send.
        reply(std::move(answer));
    });
    // The command is moved into the work below; this copy lets the outer handler name it if the
    // work throws.
    std::string name = command;
    auto work = [weak, command = std::move(command), args = std::move(args), sink]() mutable {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            // A call whose channel was closed while it waited in the queue is dropped here without
            // running.
            if (!state->open) return;
        }
        // Only plugin commands are checked here, and before their arguments are looked at. Without
        // an authority the refusal text is made on the spot, so a missing one denies instead of
        // allowing.
        if (command.starts_with("plugin:")) {
            auto refused = state->authority ? state->authority->refusal(command, state->caller)
                                            : std::optional<std::string>("Command " + command + " not allowed by ACL");
            if (refused) return void(sink.fail_text(*refused));
        }
        if (!args.value.is_object())
            return void(sink.fail_text("command " + command + " expected an object of arguments"));
        // The arguments are only lent to the event commands; they are moved into the Invoke below
        // once none of those has claimed the call.
        if (state->event_command(command, args.value, sink)) return;
        Invoke invoke{command, std::move(args), sink, state->caller.window_label, {}, state->page};
        deliver(state->app, state->handler, std::move(invoke));
    };
    // One call that throws must neither go unanswered nor end the thread every call goes through.
    post_to_ipc_thread([work = std::move(work), name = std::move(name), sink]() mutable {
        try {
            work();
        } catch (...) {
            // The sink shares its sent flag with the copy inside the work, so a call that had
            // replied before it threw does not get a second answer.
            sink.fail_thrown(name, std::current_exception());
        }
    });
}

Result<CallMessage> parse_call_message(std::string_view text) {
    // Every allocation may fail for a large call, the error's text included.
    try {
        auto parsed = TRY(base::json::parse(text));
        auto& root = parsed.value;
        if (!root.is_object()) return fail("the message is no object");
        auto cmd = root.find("cmd");
        if (cmd == root.end() || !cmd->is_string()) return fail("the message names no command");
        // A missing id is no error here and becomes null, as callers of this function may need
        // none; receive makes its own demand for an integer.
        auto id = root.contains("id") ? root["id"] : nlohmann::json();
        auto command = cmd->get<std::string>();
        // Taken last, because this consumes the parsed document that the id and command are read
        // from. Absent arguments become an empty object.
        auto args = std::move(parsed).take_member("args", nlohmann::json::object());
        return CallMessage{std::move(id), std::move(command), std::move(args)};
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory());
    }
}

// The match is by value, so it depends on the reader reporting exhausted memory with an error
// equal to the one built above.
bool ran_out_of_memory(const AppError& error) { return error == out_of_memory(); }

UnreadCall read_unread_call(std::string_view text) {
    base::json::RootMember members[] = {{"id"}, {"cmd"}};
    const auto& [id, cmd] = members;
    const bool whole = base::json::scan_root(text, members);
    UnreadCall call;
    if (id.value && id.value->is_number_integer()) call.id = id.value;
    // An id counts as lost only if the scan broke off before meeting one. A text scanned to its
    // end without an id simply had none.
    call.id_lost = !whole && !id.seen;
    const auto* command = cmd.value && cmd.value->is_string() ? &cmd.value->get_ref<const std::string&>() : nullptr;
    // A command that is no text, or none in a text read to its end: no call.
    if (!command && (cmd.seen || whole)) return call;
    // The short text is set first so that it remains if building the longer one throws. A failure
    // while logging likewise leaves the result usable, since the catch below swallows it.
    call.failure = "out of memory";
    try {
        if (command) {
            call.failure = "command " + *command + " failed: out of memory";
            LOG_WARN(TARGET, std::string(UNREAD_CALL), {"command", *command},
                     {"bytes", text.size()});
        } else {
            LOG_WARN(TARGET, std::string(UNREAD_CALL), {"bytes", text.size()});
        }
    } catch (const std::bad_alloc&) {
    }
    return call;
}

// Returns true whenever the connection can go on, including for messages that are dropped. False
// is left for calls that can be neither identified nor answered.
bool IpcChannel::receive(std::string_view message) {
    try {
        auto parsed = parse_call_message(message);
        if (parsed) {
            // Without an integer id no answer could be matched to the call, so it is dropped
            // without being run.
            if (!parsed->id.is_number_integer()) return true;
            std::weak_ptr<State> weak = state_;
            call(std::move(parsed->command), std::move(parsed->args), [weak, id = parsed->id](InvokeReply reply) {
                if (auto state = weak.lock()) state->send(reply_message(id, std::move(reply)));
            });
            return true;
        }
        if (!ran_out_of_memory(parsed.error())) {
            // A caller that gave its id waits for an answer: tell it, as the window does.
            auto value = base::json::parse(message);
            // Text that is not valid JSON fails again here and is dropped. An object with an
            // integer id but no usable "cmd" gets the invalid-message answer.
            if (!value || !value->value.is_object()) return true;
            auto id = value->value.find("id");
            if (id != value->value.end() && id->is_number_integer())
                state_->send(reply_message(*id, InvokeReply{false, json_string(INVALID_MESSAGE)}));
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    // Reading it again would run out again.
    auto unread = read_unread_call(message);
    // With no id there is nobody to answer. The result is false only if the id was lost to memory
    // and the text may have been a call; a message that merely lacked an id is dropped as usual.
    if (!unread.id) return !(unread.id_lost && unread.failure);
    const std::string_view failure = unread.failure ? std::string_view(*unread.failure) : INVALID_MESSAGE;
    // Even this small answer needs memory. If that fails too, the caller is told through the
    // return value.
    try {
        state_->send(reply_message(*unread.id, InvokeReply{false, json_string(failure)}));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace desktop
