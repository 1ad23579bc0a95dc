#pragma once

// One entry of the command table: the name, how it runs, its parameters, what
// it answers, and the body behind `dispatch`. The entries are built from the
// bodies' signatures by "commands/define.hpp"; this header only names them, so
// what reads the table does not compile the builder and the runtime.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "catalogue/types.hpp"

namespace desktop {
class AppHandle;
struct Invoke;
}  // namespace desktop
namespace store {
class Store;
}
namespace analytics {
class AnalyticsHandle;
}
namespace supervisor {
class Supervisor;
}

namespace commands {

// Call: on the thread that delivered the call, replied before the handler
// returns. Task: a detached task on the runtime, which decodes and replies.
enum class Runs { Call, Task };

// Result: the value or an ApiError. Value: always success. Nothing: success with null.
enum class Answers { Result, Value, Nothing };

enum class ParamKind { Json, State, App };

struct Param {
    std::string name;  // as declared, snake_case
    std::string key;   // the key in the arguments object (JSON arguments only)
    ParamKind kind = ParamKind::Json;
    bool optional = false;
    std::string_view type;  // what a JSON argument reads, in words
    // Its type in the catalogue (JSON arguments only).
    catalogue::TypeExpr (*describe)(catalogue::TypeCollection&) = nullptr;
};

struct Command {
    std::string_view name;
    Runs runs = Runs::Call;
    std::vector<Param> params;
    Answers answers = Answers::Result;
    // The success value's type in the catalogue (null for none).
    catalogue::TypeExpr (*describe_result)(catalogue::TypeCollection&) = nullptr;
    // The doc comment of the command in the catalogue's form; empty for none.
    std::string doc;
    // Takes the state, decodes the arguments, runs the body and replies; for a
    // task, moves the call into a new detached task that does all of that.
    std::function<void(const desktop::AppHandle&, desktop::Invoke&)> dispatch;
};

// The types a body may take from managed state; any other parameter is the
// application handle or a JSON argument with a Reader.
template <class T>
inline constexpr bool managed_state = false;
template <>
inline constexpr bool managed_state<store::Store> = true;
template <>
inline constexpr bool managed_state<analytics::AnalyticsHandle> = true;
template <>
inline constexpr bool managed_state<supervisor::Supervisor> = true;

// The layer's own failure texts (plain JSON strings on the wire).
std::string state_not_managed(std::string_view command, std::string_view param);
std::string bad_argument(std::string_view command, std::string_view key, const AppError& reason);

// The command with its doc comment, given line by line.
Command documented(std::initializer_list<std::string_view> lines, Command command);

namespace args {

// The key of a declared parameter name: "proxy_id" gives "proxyId", "id" stays "id".
std::string camel_key(std::string_view name);

}  // namespace args

}  // namespace commands
