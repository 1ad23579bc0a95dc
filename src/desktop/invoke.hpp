#pragma once

// A command call from the user interface, as every transport hands it over
// (the window's IPC bridge, the loopback web front end, tests): the command's
// name, its arguments, the reply it is owed, and who called. Nothing here
// knows how the call travelled.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/page_state.hpp"

namespace desktop {

// Bytes a caller sent in place of a JSON arguments object.
struct RawPayload {
    std::vector<std::uint8_t> bytes;
};

// The arguments of a call: one JSON object as the strict reader read it (with
// the keys it met twice), or raw bytes.
using InvokeBody = std::variant<base::json::Document, RawPayload>;

// One reply: success or failure, each carrying the text of one JSON value.
struct InvokeReply {
    bool ok = false;
    std::string json;
};

// Where the one reply of a call goes. Copies share the call: the first reply
// is delivered, every later one is refused, from whatever thread it comes.
class ReplySink {
public:
    using Deliver = std::function<void(InvokeReply)>;

    explicit ReplySink(Deliver deliver);

    // False, and nothing delivered, when the call has had its reply.
    bool send(InvokeReply reply) const;
    bool succeed(std::string json) const { return send({true, std::move(json)}); }
    bool fail(std::string json) const { return send({false, std::move(json)}); }
    // A failure whose value is `text` as a plain JSON string.
    bool fail_text(std::string_view text) const;
    // The failure of a call of `command` whose work ended by `error` (logged,
    // not shown): the caller is owed an answer whatever ended it.
    bool fail_thrown(std::string_view command, const std::exception_ptr& error) const;

    bool replied() const { return state_->sent.load(); }

private:
    struct State {
        std::atomic<bool> sent{false};
        Deliver deliver;
    };
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string command;
    InvokeBody body;
    ReplySink reply;
    // The calling window, and the permissions resolved for it.
    std::string window_label;
    std::set<std::string> permissions;
    // The calling page's resources and channels; none for a caller without a page.
    std::shared_ptr<PageState> page;
};

// The application's command handler. It answers whether it took the call; a
// call it takes is its to answer, one it refuses is left untouched.
using InvokeHandler = std::function<bool(const AppHandle& app, Invoke& call)>;

// Hands the call to the handler; a call the handler does not take is answered
// with the not-found failure, one whose handler throws with `fail_thrown`.
void deliver(const AppHandle& app, const InvokeHandler& handler, Invoke call);

// `text` as one JSON string (invalid UTF-8 replaced).
std::string json_string(std::string_view text);

}  // namespace desktop
