#pragma once

// Reading a record from JSON in either of its two forms: an object (by
// snake_case key) or an array (by position, in declaration order). A record
// lists its fields once; the reader produces the JSON reader's failure texts
// ("missing field `name`", "invalid length 5, expected struct X with 16
// elements", "duplicate field `name`", "invalid type: null, expected a string").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/text.hpp"

namespace store::record {

using Json = nlohmann::json;

// What a record is read from: a value inside a document of the strict reader
// (`base::json::parse`), so that a record that refuses repeated keys sees
// them. There is no way to make one from a bare `Json`. It refers to the
// document, which must outlive it.
class Source {
public:
    // The document's root value.
    Source(const base::json::Document& doc) : doc_(&doc), value_(&doc.value) {}

    const Json& value() const { return *value_; }
    // The JSON Pointer of the value in its document ("" for the root).
    const std::string& pointer() const { return pointer_; }

    // The member `key` of an object, the element `index` of an array; absent when there is none.
    std::optional<Source> member(std::string_view key) const;
    std::optional<Source> element(std::size_t index) const;

    // The keys of this object that its text gave more than once.
    std::vector<std::string> repeated_keys() const { return doc_->repeated_in(pointer_); }

private:
    Source(const base::json::Document* doc, const Json* value, std::string pointer)
        : doc_(doc), value_(value), pointer_(std::move(pointer)) {}

    const base::json::Document* doc_;
    const Json* value_;
    std::string pointer_;
};

// The reader's failures, as `Json` errors carrying the texts above.
AppError invalid_type(const Json& value, std::string_view expected);
AppError invalid_value(const Json& value, std::string_view expected);
AppError invalid_length(std::size_t length, std::string_view expected);
AppError missing_field(std::string_view name);
AppError duplicate_field(std::string_view name);

// The blank filter of stored optional texts: absent, empty or only white
// space becomes absent; any other text is kept exactly as sent.
inline std::optional<std::string> blank_to_absent(std::optional<std::string> text) {
    if (!text || base::trim(*text).empty()) return std::nullopt;
    return text;
}

// Conversions of one field value.
Result<std::int64_t> read_i64(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<std::string> read_string(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::vector<std::int64_t>> read_i64_list(const Json& value);

template <class T>
Result<T> read_value(const Json& value) {
    if constexpr (std::is_same_v<T, std::int64_t>) return read_i64(value);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return read_u16(value);
    else if constexpr (std::is_same_v<T, std::string>) return read_string(value);
    else if constexpr (std::is_same_v<T, bool>) return read_bool(value);
    else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) return read_i64_list(value);
    else {
        // std::optional<U>: null is absent.
        if (value.is_null()) return T{};
        return T{TRY(read_value<typename T::value_type>(value))};
    }
}

struct Shape {
    std::string_view name;       // "ProfileInput": expected "struct ProfileInput"
    bool refuse_duplicate_keys;  // a known key given twice fails
};

// Reads the input record from an object or an array, by its field list;
// fields missing where allowed keep the values of `start`.
template <base::InputRecord R>
Result<R> read(const Source& source, const Shape& shape, R start = R{}) {
    using base::Presence;
    const Json& value = source.value();
    std::string struct_name = "struct " + std::string(shape.name);
    R record = std::move(start);
    struct Listed {
        std::vector<std::string_view> names;
        std::vector<Presence> presence;
    };
    static const Listed listed = [] {
        Listed out;
        R{}.for_each_input_field([&out](const char* key, const auto&, Presence kind) {
            out.names.push_back(key);
            out.presence.push_back(kind);
        });
        return out;
    }();
    const auto& names = listed.names;
    const auto& presence = listed.presence;
    Result<void> outcome;
    // A nested record reads itself from its place in the document, where its repeated keys are known.
    auto read_into = [&outcome](auto& field, const Json& json, const auto& nested) {
        using T = std::remove_cvref_t<decltype(field)>;
        auto read = [&]() -> Result<T> {
            if constexpr (requires(const Source& s) { T::from_json(s); }) return T::from_json(nested());
            else return read_value<T>(json);
        }();
        if (read) field = std::move(*read);
        else outcome = std::unexpected(std::move(read).error());
    };
    if (value.is_object()) {
        std::vector<bool> seen(names.size(), false);
        for (const auto& [key, member] : value.items()) {
            std::size_t i = 0;
            record.for_each_input_field([&](const char* name, auto& field, Presence) {
                if (outcome && name == key) {
                    seen[i] = true;
                    read_into(field, member, [&] { return *source.member(key); });
                }
                ++i;
            });
            TRY(std::move(outcome));
        }
        if (shape.refuse_duplicate_keys)
            for (const auto& key : source.repeated_keys())
                for (auto name : names)
                    if (name == key) return fail(duplicate_field(key));
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!seen[i] && presence[i] == Presence::required) return fail(missing_field(names[i]));
        return record;
    }
    if (value.is_array()) {
        auto with_count = struct_name + " with " + std::to_string(names.size()) + " elements";
        std::size_t i = 0;
        record.for_each_input_field([&](const char*, auto& field, Presence kind) {
            if (outcome) {
                if (i < value.size()) read_into(field, value[i], [&] { return *source.element(i); });
                else if (kind != Presence::defaulted) outcome = fail(invalid_length(i, with_count));
            }
            ++i;
        });
        TRY(std::move(outcome));
        if (value.size() > names.size()) return fail(invalid_length(value.size(), "fewer elements in array"));
        return record;
    }
    return fail(invalid_type(value, struct_name));
}

}  // namespace store::record
