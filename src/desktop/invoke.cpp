#include "desktop/invoke.hpp"
#include "base/json.hpp"

#include <new>
#include <utility>

#include "desktop/log_targets.hpp"
#include "logging/log.hpp"

namespace desktop {

namespace {
constexpr auto TARGET = log_targets::DESKTOP;
}  // namespace

ReplySink::ReplySink(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

bool ReplySink::send(InvokeReply reply) const {
    if (state_->sent.exchange(true)) return false;
    if (state_->deliver) state_->deliver(std::move(reply));
    return true;
}

bool ReplySink::fail_text(std::string_view text) const { return fail(json_string(text)); }

bool ReplySink::fail_thrown(std::string_view command, const std::exception_ptr& error) const {
    // Its text may hold what the call carried: it goes to the log, the caller gets a plain failure.
    std::string_view reason = "an unexpected error";
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        LOG_ERROR(TARGET, "command ran out of memory", {"command", std::string(command)});
    } catch (const std::exception& e) {
        LOG_ERROR(TARGET, "command ended with an error", {"command", std::string(command)}, {"error", e.what()});
    } catch (...) {
        LOG_ERROR(TARGET, "command ended with an unknown error", {"command", std::string(command)});
    }
    return fail_text("command " + std::string(command) + " failed: " + std::string(reason));
}

void deliver(const AppHandle& app, const InvokeHandler& handler, Invoke call) {
    // The handler may have moved the call on when it throws: keep its answer apart.
    const auto reply = call.reply;
    const auto command = call.command;
    try {
        if (handler && handler(app, call)) return;
    } catch (...) {
        reply.fail_thrown(command, std::current_exception());
        return;
    }
    call.reply.fail_text("command " + call.command + " not found");
}

std::string json_string(std::string_view text) {
    return base::json::dump(nlohmann::json(std::string(text)));
}

}  // namespace desktop
