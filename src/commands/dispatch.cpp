#include "commands/dispatch.hpp"

#include "commands/table.hpp"

namespace commands {

bool invoke_handler(const desktop::AppHandle& app, desktop::Invoke& call) {
    const auto* command = find_command(call.command);
    if (!command) return false;
    command->dispatch(app, call);
    return true;
}

}  // namespace commands
