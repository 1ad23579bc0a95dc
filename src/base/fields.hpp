#pragma once

// Records that list their fields once: `for_each_field(f)` calls f(key, value)
// for every field in declaration order. That one list gives the record's JSON
// tree here, its reply text (commands/reply.hpp) and its catalogue shape
// (catalogue/record.hpp).

#include <optional>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

template <class R>
concept FieldRecord = requires(const R& r) { r.for_each_field([](const char*, const auto&) {}); };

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
