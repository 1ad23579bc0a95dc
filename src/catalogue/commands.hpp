#pragma once

// The catalogue's description of one IPC command: what the user interface's
// bindings are generated from.

#include <string>
#include <vector>

#include "catalogue/types.hpp"

namespace catalogue {

// None: the command declares no result. Value: the reply is always the value.
// Result: the reply is the value or, on failure, the ApiError described inline.
enum class ResultKind { None, Value, Result };

struct Argument {
    std::string name;  // as declared, snake_case
    std::string key;   // its key in the arguments object
    TypeExpr type;
};

struct CommandDescription {
    std::string name;
    // Runs as a task; every binding is asynchronous either way.
    bool asynchronous = false;
    std::vector<Argument> arguments;
    ResultKind result_kind = ResultKind::Result;
    // The value type; null for a command that answers nothing on success.
    TypeExpr result;
    std::string doc;
};

}  // namespace catalogue
