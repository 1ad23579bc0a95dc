#pragma once

// The catalogue shape of a record that lists its fields with `for_each_field`
// (base/fields.hpp): each field's type follows from its C++ type; its doc, and
// whether the JSON object may leave it out, come from a small side table. An
// input record's list says itself which fields may be left out.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/fields.hpp"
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

namespace detail {

// Builds the shape from `visit(add)`, where add(key, value, may_be_left_out) is called for every field in order.
template <class Visit>
StructShape shape_from(TypeCollection& types, std::initializer_list<FieldNote> notes, Visit visit) {
    StructShape shape;
    std::size_t used = 0;
    visit([&](const char* key, const auto& value, bool may_be_left_out) {
        Field field{key, {}, may_be_left_out, {}};
        const FieldNote* note = nullptr;
        for (const auto& candidate : notes)
            if (candidate.name == key) note = &candidate;
        if (note) {
            ++used;
            field.doc = note->doc;
            field.optional = field.optional || note->may_be_left_out;
        }
        field.type = note && note->type ? *note->type : type_of<decltype(value)>(types);
        shape.fields.push_back(std::move(field));
    });
    // A note that names no field is a renamed field whose doc would silently go missing.
    if (used != notes.size()) logging::fatal("a catalogue note names no field of its record");
    return shape;
}

}  // namespace detail

template <class R>
StructShape shape_of(TypeCollection& types, std::initializer_list<FieldNote> notes = {}) {
    return detail::shape_from(types, notes, [](auto add) {
        R{}.for_each_field([&](const char* key, const auto& value) { add(key, value, false); });
    });
}

// An input record's shape: whether a field may be left out follows from its presence.
template <base::InputRecord R>
StructShape input_shape_of(TypeCollection& types, std::initializer_list<FieldNote> notes = {}) {
    return detail::shape_from(types, notes, [](auto add) {
        const R record{};
        record.for_each_input_field([&](const char* key, const auto& value, base::Presence presence) {
            add(key, value, base::may_be_left_out(presence));
        });
    });
}

// Registers the record under its module and name on first use; the reference to it.
template <class R>
TypeExpr record_reference(TypeCollection& types, std::string_view module, std::string_view name, std::string_view doc,
                          std::initializer_list<FieldNote> notes = {}) {
    return types.reference(module, name, doc, [notes](TypeCollection& t) -> Shape { return shape_of<R>(t, notes); });
}

template <base::InputRecord R>
TypeExpr input_reference(TypeCollection& types, std::string_view module, std::string_view name, std::string_view doc,
                         std::initializer_list<FieldNote> notes = {}) {
    return types.reference(module, name, doc,
                           [notes](TypeCollection& t) -> Shape { return input_shape_of<R>(t, notes); });
}

}  // namespace catalogue
