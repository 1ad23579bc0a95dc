#pragma once

// The catalogue shape of a record that lists its fields with `for_each_field`
// (base/fields.hpp): each field's type follows from its C++ type; its doc, and
// whether the JSON object may leave it out, come from a small side table.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/type_of.hpp"
#include "catalogue/types.hpp"
#include "logging/log.hpp"

namespace catalogue {

// What the field list alone does not say about one field.
struct FieldNote {
    std::string_view name;
    std::string doc = {};
    bool may_be_left_out = false;
    // For the few fields whose C++ type names another catalogue type (64-bit unsigned counts).
    std::optional<TypeExpr> type = {};
};

template <class R>
StructShape shape_of(TypeCollection& types, std::initializer_list<FieldNote> notes = {}) {
    StructShape shape;
    std::size_t used = 0;
    R{}.for_each_field([&](const char* key, const auto& value) {
        Field field{key, {}, false, {}};
        const FieldNote* note = nullptr;
        for (const auto& n : notes)
            if (n.name == key) note = &n;
        if (note) {
            ++used;
            field.doc = note->doc;
            field.optional = note->may_be_left_out;
        }
        field.type = note && note->type ? *note->type : type_of<decltype(value)>(types);
        shape.fields.push_back(std::move(field));
    });
    // A note that names no field is a renamed field whose doc would silently go missing.
    if (used != notes.size()) logging::fatal("a catalogue note names no field of its record");
    return shape;
}

// Registers the record under its module and name on first use; the reference to it.
template <class R>
TypeExpr record_reference(TypeCollection& types, std::string_view module, std::string_view name, std::string_view doc,
                          std::initializer_list<FieldNote> notes = {}) {
    return types.reference(module, name, doc, [notes](TypeCollection& t) -> Shape { return shape_of<R>(t, notes); });
}

}  // namespace catalogue
