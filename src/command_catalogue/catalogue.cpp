/*
 * Turns the entries of the command table into catalogue descriptions and joins them with the
 * application's events. The descriptions are returned by value, while the types they refer to
 * gather in one TypeCollection that is passed by reference through each step.
 */
#include "command_catalogue/catalogue.hpp"

#include "catalogue/api_error.hpp"
#include "commands/table.hpp"

namespace command_catalogue {

namespace {

using catalogue::ResultKind;

ResultKind result_kind(commands::Answers answers) {
    switch (answers) {
        case commands::Answers::Result: return ResultKind::Result;
        case commands::Answers::Value: return ResultKind::Value;
        case commands::Answers::Nothing: return ResultKind::None;
    }
    // Reached only when `answers` holds none of the three enumerators.
    return ResultKind::Result;
}

catalogue::CommandDescription describe(const commands::Command& command, catalogue::TypeCollection& types) {
    catalogue::CommandDescription description;
    description.name = std::string(command.name);
    description.asynchronous = command.runs == commands::Runs::Task;
    for (const auto& param : command.params) {
        // State and application-handle parameters are supplied by the dispatcher, not sent by the
        // caller, and their `describe` pointer stays null, so it must not be called.
        if (param.kind != commands::ParamKind::Json) continue;
        description.arguments.push_back({param.name, param.key, param.describe(types)});
    }
    description.result_kind = result_kind(command.answers);
    description.result = command.describe_result(types);
    // The returned description is dropped: the call matters for what it records in `types`.
    if (description.result_kind == ResultKind::Result) catalogue::api_error_description(types);
    description.doc = command.doc;
    return description;
}

}  // namespace

std::vector<catalogue::CommandDescription> export_(catalogue::TypeCollection& types) {
    std::vector<catalogue::CommandDescription> out;
    for (const auto& command : commands::command_table()) out.push_back(describe(command, types));
    return out;
}

Catalogue build() {
    Catalogue built;
    built.commands = export_(built.types);
    built.events = catalogue::EventRegistry::build(built.types, event_types());
    return built;
}

}  // namespace command_catalogue
