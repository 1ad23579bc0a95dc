/*
 * Turns profile states and proxy checks into events for the user interface, and describes their
 * payloads to the type catalogue. One table of names feeds the JSON, the parser and the
 * catalogue's enum, so the words sent and the words declared stay the same. The emit functions
 * keep no state: they pass a payload to the catalogue's event sender.
 */
#include "supervisor/status.hpp"

#include <array>

#include "catalogue/events.hpp"
#include "catalogue/record.hpp"
#include "catalogue/types.hpp"

namespace supervisor {

namespace {

// In the order of ProfileState's enumerators, because the enum value is the index: Running is 2
// and gives "running". A new state needs its name at the same position and a larger array size.
constexpr std::array<std::string_view, 5> STATE_NAMES = {"idle", "starting", "running", "stopping", "crashed"};

}  // namespace

// The index is not checked, so the value must be one of the enumerators.
std::string_view state_text(ProfileState state) { return STATE_NAMES[static_cast<std::size_t>(state)]; }

// Only an exact match counts: "crashed" is found at index 4 and becomes Crashed, while "Crashed"
// or an empty text gives none.
std::optional<ProfileState> parse_state(std::string_view text) {
    for (std::size_t i = 0; i < STATE_NAMES.size(); ++i)
        if (STATE_NAMES[i] == text) return static_cast<ProfileState>(i);
    return std::nullopt;
}

catalogue::TypeExpr profile_state_type_reference(catalogue::TypeCollection& types) {
    using namespace catalogue;
    return types.reference(TYPE_MODULE, "ProfileState", doc({"Lifecycle state of a profile's browser, streamed to the UI."}),
                           [](TypeCollection&) -> Shape {
                               EnumShape shape;
                               for (auto name : STATE_NAMES) shape.variants.push_back({std::string(name), ""});
                               return shape;
                           });
}

nlohmann::ordered_json ProfileStatus::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["state"] = state_text(state);
    return j;
}

catalogue::TypeExpr ProfileStatus::type_reference(catalogue::TypeCollection& types) {
    using namespace catalogue;
    return types.reference(type_module, type_name,
                           doc({"Typed `profile_status` event (id + state), generated into the bindings as",
                                "`events.profileStatus`, replacing the old hand-rolled `app.emit` payload."}),
                           [](TypeCollection& t) -> Shape {
                               // Written by hand, so a key added to to_json must be added here
                               // too. The state refers to the shared enum type instead of a plain
                               // string.
                               return StructShape{{
                                   {"id", prim(Primitive::Int64), false, ""},
                                   {"state", profile_state_type_reference(t), false, ""},
                               }};
                           });
}

catalogue::TypeExpr ProxyCheckUpdate::type_reference(catalogue::TypeCollection& types) {
    using namespace catalogue;
    return record_reference<ProxyCheckUpdate>(
        types, type_module, type_name,
        doc({"Typed `proxy_check_update` event: a launch-time auto proxy check, identical to",
             "clicking \"Check proxy\". Emitted when a profile launch resolves its exit IP",
             "through a proxy (Auto timezone/language or WebRTC `real`), so the list can",
             "refresh the proxy cell live. Generated into the bindings as", "`events.proxyCheckUpdate`."}),
        {{.name = "at", .doc = doc({"epoch seconds — matches the persisted `last_check_at`."})}});
}

void emit_status(const desktop::AppHandle& app, std::int64_t id, ProfileState state) {
    catalogue::emit_event(app, ProfileStatus{id, state});
}

void emit_proxy_check(const desktop::AppHandle& app, const ProxyCheckUpdate& update) {
    catalogue::emit_event(app, update);
}

}  // namespace supervisor
