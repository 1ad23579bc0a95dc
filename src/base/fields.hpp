#pragma once

// Records that list their fields once: `for_each_field(f)` calls f(key, value)
// for every field in declaration order. That one list gives the record's JSON
// tree here, its reply text (commands/reply.hpp) and its catalogue shape
// (catalogue/record.hpp).
//
// Input records, read from what the interface sends, list their fields with
// `for_each_input_field(f)`: f(key, value, presence). That one list gives the
// record's reader (store/record.hpp) and its catalogue shape.

#include <optional>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

template <class R>
concept FieldRecord = requires(const R& r) { r.for_each_field([](const char*, const auto&) {}); };

// Whether an input field may be left out: of the object form (by its key) and of
// the array form (by an array that ends before it).
enum class Presence {
    required,       // both forms need it
    optional_key,   // the object may leave out the key (the field stays as it starts); the array needs it
    defaulted,      // either form may leave it out; the catalogue shape says it may be left out
    defaulted_key,  // as `optional_key`, and the catalogue shape says it may be left out
};

// Whether the catalogue shape marks the field "may be left out".
constexpr bool may_be_left_out(Presence presence) {
    return presence == Presence::defaulted || presence == Presence::defaulted_key;
}

template <class R>
concept InputRecord = requires(R& r) { r.for_each_input_field([](const char*, auto&, Presence) {}); };

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// Every field in order, absent values as null; nested records and lists alike.
template <class T>
nlohmann::ordered_json record_json(const T& value) {
    if constexpr (FieldRecord<T>) {
        auto j = nlohmann::ordered_json::object();
        value.for_each_field([&j](const char* key, const auto& field) { j[key] = record_json(field); });
        return j;
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? record_json(*value) : nlohmann::ordered_json(nullptr);
    } else if constexpr (detail::IsVector<T>::value) {
        auto j = nlohmann::ordered_json::array();
        for (const auto& item : value) j.push_back(record_json(item));
        return j;
    } else {
        return nlohmann::ordered_json(value);
    }
}

}  // namespace base
