#include "desktop/invoke.hpp"
#include "base/json.hpp"

#include <utility>

namespace desktop {

ReplySink::ReplySink(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool ReplySink::send(InvokeReply reply) const {
    if (state_->sent.exchange(true)) return false;
    if (state_->deliver) state_->deliver(std::move(reply));
    return true;
}

bool ReplySink::fail_text(std::string_view text) const { return fail(json_string(text)); }

void deliver(const AppHandle& app, const InvokeHandler& handler, Invoke call) {
    if (handler && handler(app, call)) return;
    call.reply.fail_text("command " + call.command + " not found");
}

std::string json_string(std::string_view text) {
    return base::json::dump(nlohmann::json(std::string(text)));
}

}  // namespace desktop
