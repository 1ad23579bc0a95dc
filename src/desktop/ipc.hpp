#pragma once

// The page side of IPC, whatever carries it: one channel per page. Calls run
// one at a time, in arrival order, on the one IPC thread of the process; the
// event commands are answered here, every other command goes to the
// application's invoke handler. A plugin command the caller holds no grant
// for is refused before anything runs. Events the core emits reach the page's
// listeners through the channel's `Post`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "desktop/permissions.hpp"

namespace desktop {

// The largest call a page may send, through the window or the loopback front end alike.
inline constexpr std::size_t MAX_CALL_BYTES = 64 * 1024 * 1024;

// Runs `work` on the IPC thread, after every piece of work posted before it.
void post_to_ipc_thread(std::function<void()> work);

// Start-up holds the IPC thread until the application is set up; work posted
// meanwhile waits, in order.
void hold_ipc_delivery();
void open_ipc_delivery();

class IpcChannel {
public:
    // Hands one message text to the page; called from any thread.
    using Post = std::function<void(std::string message)>;

    // Without an authority every plugin command is refused.
    IpcChannel(AppHandle app, InvokeHandler handler, std::shared_ptr<const CommandAuthority> authority, Caller caller,
               Post post);
    ~IpcChannel();
    IpcChannel(const IpcChannel&) = delete;
    IpcChannel& operator=(const IpcChannel&) = delete;

    // One call from the page; `reply` gets its one answer, from any thread.
    void call(std::string command, base::json::Document args, std::function<void(InvokeReply)> reply);

    // A message of the page's wire form {"id", "cmd", "args"}; the answer is
    // posted as {"id", "ok", "value"}. A message that is not of that form is answered
    // "invalid IPC message" when it is an object that gave its id, and dropped otherwise.
    // False when a call ran out of memory before even its id was read: the
    // caller closes the connection, and the page answers the calls it waits for.
    bool receive(std::string_view message);

    // Stops event deliveries and answers; calls still queued run unanswered.
    void close();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A call as the page sends it: {"id" (over the socket only), "cmd", "args"}.
struct CallMessage {
    nlohmann::json id;
    std::string command;
    base::json::Document args;  // keeps the keys the page gave twice, for the handler to judge
};
// Fails with the reader's error ("out of memory" when it ran out), or says why the message is no call.
Result<CallMessage> parse_call_message(std::string_view text);

// The line the log gets for a call that ran out of memory before it was read.
inline constexpr std::string_view UNREAD_CALL = "a call ran out of memory before it was read";

// Whether the reader failed the message for the memory it had left.
bool ran_out_of_memory(const AppError& error);

// What a message the reader ran out of memory on says of itself, read from its
// root's "id" and "cmd" alone (the page writes them before "args"), by a pass
// that builds no tree: the memory that failed the whole read is not there for a second.
struct UnreadCall {
    std::optional<nlohmann::json> id;  // the caller's id, when it was read and is one
    bool id_lost = false;              // even the pass ran out of memory before it reached an id
    // "command <cmd> failed: out of memory" ("out of memory" when the command could not be
    // read); none when the message is no call.
    std::optional<std::string> failure;
};
// Logs the call that ran out of memory, with its command and size.
UnreadCall read_unread_call(std::string_view text);

// The message that delivers an event to the page callback `callback`.
std::string event_message(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                          const nlohmann::ordered_json& payload);

}  // namespace desktop
