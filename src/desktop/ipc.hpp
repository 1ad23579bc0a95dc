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
    // posted as {"id", "ok", "value"}. A message that is not of that form is dropped.
    void receive(std::string_view message);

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
std::optional<CallMessage> parse_call_message(std::string_view text);

// The message that delivers an event to the page callback `callback`.
std::string event_message(std::uint64_t callback, std::string_view event, std::uint64_t event_id,
                          const nlohmann::ordered_json& payload);

}  // namespace desktop
