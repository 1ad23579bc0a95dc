/*
 * Holds the parts of command building that need no templates: the argument key derived from a
 * declared name, the doc text put on a finished entry, and the messages for calls refused before
 * their body runs.
 */
#include "commands/command.hpp"

#include <cctype>

namespace commands {

namespace args {

std::string camel_key(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool upper = false;
    for (char c : name) {
        // An underscore is dropped and only marks the next character, so "a__b" gives "aB" and a
        // trailing underscore vanishes.
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

}  // namespace args

Command documented(std::initializer_list<std::string_view> lines, Command command) {
    command.doc = catalogue::doc(lines);
    return command;
}

std::string state_not_managed(std::string_view command, std::string_view param) {
    return "command " + std::string(command) + ": the state of parameter `" + std::string(param) +
           "` is not managed";
}

std::string bad_argument(std::string_view command, std::string_view key, const AppError& reason) {
    // The reader's reason without its category prefix: the caller already learns it is an argument.
    auto why = reason.kind() == AppError::Kind::Json ? reason.payload() : reason.text();
    return "command " + std::string(command) + ": invalid argument `" + std::string(key) + "`: " + why;
}

}  // namespace commands
