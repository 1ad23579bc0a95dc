#pragma once

// The text of a command's reply, written straight into one string: numbers,
// booleans, texts, optionals as null, lists, and records with their fields in
// declaration order (a record that lists them with `for_each_field` is written
// without building a JSON tree first). Text that is not UTF-8 is written with U+FFFD in place of
// the bad bytes, so a reply is always valid JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace commands::reply {

void append_string(std::string& out, std::string_view text);
void append_json(std::string& out, const nlohmann::ordered_json& value);
void append_json(std::string& out, const nlohmann::json& value);

template <class T>
void append(std::string& out, const T& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
void append(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        fmt::format_to(std::back_inserter(out), "{}", value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        append_string(out, value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) append(out, *value);
        else out += "null";
    } else if constexpr (detail::IsVector<T>::value) {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += ',';
            auto before = out.size();
            append(out, value[i]);
            // Long lists of records: room for the rest at the first one's size, instead of doubling as it grows.
            if (i == 0 && value.size() > 1) out.reserve(out.size() + (out.size() - before + 1) * (value.size() - 1) * 9 / 8);
        }
        out += ']';
    } else if constexpr (requires { value.for_each_field([](const char*, const auto&) {}); }) {
        out += '{';
        bool first = true;
        value.for_each_field([&out, &first](const char* key, const auto& field) {
            if (!first) out += ',';
            first = false;
            // Field names are plain identifiers: nothing in them to escape.
            out += '"';
            out += key;
            out += "\":";
            append(out, field);
        });
        out += '}';
    } else if constexpr (requires { value.write_json(out); }) {
        value.write_json(out);
    } else if constexpr (requires { value.to_json(); }) {
        append_json(out, value.to_json());
    } else {
        append_json(out, value);
    }
}

template <class T>
std::string text(const T& value) {
    std::string out;
    append(out, value);
    return out;
}

// The ApiError object {"code", "message"} of a command's failure.
std::string api_error(const AppError& error);

}  // namespace commands::reply
