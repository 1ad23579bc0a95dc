#pragma once

// The typed events of the catalogue and the registry through which they are
// emitted: a payload type is sent under the event name registered for it.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"
#include "catalogue/types.hpp"
#include "logging/log.hpp"

namespace catalogue {

// One typed event: its name and the function that registers its payload type.
struct EventType {
    std::string name;
    std::function<TypeExpr(TypeCollection&)> payload;
};

// Event names by payload type, held in managed state for the whole run.
class EventRegistry {
public:
    struct Entry {
        std::string name;
        TypeExpr payload;
    };

    // Registers every payload type in `types`. A name given twice ends the process.
    static EventRegistry build(TypeCollection& types, std::vector<EventType> events);

    // The event name of a payload type, by its identity.
    const std::string* name_for(std::string_view module, std::string_view type_name) const;
    // Entries ordered by event name.
    const std::map<std::string, Entry, std::less<>>& entries() const { return by_name_; }

private:
    std::map<std::string, Entry, std::less<>> by_name_;
};

// Sends `payload` to every window and listener under its registered name.
// Emitting before the registry is mounted, or a payload type it does not
// hold, is a programming error that ends the process.
template <class App, class Payload>
void emit_event(const App& app, const Payload& payload) {
    const auto* registry = app.template try_state<EventRegistry>();
    if (!registry) logging::fatal("typed event emitted before the event registry was mounted");
    const auto* name = registry->name_for(Payload::type_module, Payload::type_name);
    if (!name) logging::fatal(std::string("no event registered for payload type ") + std::string(Payload::type_name));
    if constexpr (base::FieldRecord<Payload>) app.emit(*name, base::record_json(payload));
    else app.emit(*name, payload.to_json());
}

}  // namespace catalogue
