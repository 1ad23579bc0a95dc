#pragma once

// The application's invoke handler: every command call of the user interface
// comes through here.

#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"

namespace commands {

// Takes a call whose name is a command of the table (exactly) and answers
// yes: a call runs and replies before this returns, a task is started
// detached and replies when it ends. Any other name: no, the call untouched.
bool invoke_handler(const desktop::AppHandle& app, desktop::Invoke& call);

}  // namespace commands
