#include "catalogue/events.hpp"


namespace catalogue {

EventRegistry EventRegistry::build(TypeCollection& types, std::vector<EventType> events) {
    std::map<std::string, std::function<TypeExpr(TypeCollection&)>, std::less<>> named;
    for (auto& event : events) {
        if (named.contains(event.name)) logging::fatal("event registered twice: " + event.name);
        named.emplace(std::move(event.name), std::move(event.payload));
    }
    EventRegistry registry;
    for (auto& [name, describe] : named) registry.by_name_.emplace(name, Entry{name, describe(types)});
    return registry;
}

const std::string* EventRegistry::name_for(std::string_view module, std::string_view type_name) const {
    for (const auto& [name, entry] : by_name_) {
        const auto* ref = std::get_if<TypeExpr::Ref>(&entry.payload.kind);
        if (ref && ref->module == module && ref->name == type_name) return &entry.name;
    }
    return nullptr;
}

}  // namespace catalogue
