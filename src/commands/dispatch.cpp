#include "commands/dispatch.hpp"

#include <exception>

#include "commands/table.hpp"

namespace commands {

bool invoke_handler(const desktop::AppHandle& app, desktop::Invoke& call) {
    const auto* command = find_command(call.command);
    if (!command) return false;
    // A call's body may move the call on before it throws.
    const auto reply = call.reply;
    try {
        command->dispatch(app, call);
    } catch (...) {
        reply.fail_thrown(command->name, std::current_exception());
    }
    return true;
}

}  // namespace commands
