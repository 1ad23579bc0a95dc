#pragma once

// The text of a command's reply, written straight into one string: numbers,
// booleans, texts, optionals as null, lists, and records with their fields in
// declaration order (a record that lists them with `for_each_field` is written
// without building a JSON tree first). Text that is not UTF-8 is written with U+FFFD in place of
// the bad bytes, so a reply is always valid JSON.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace commands::reply {

void append_string(std::string& out, std::string_view text);
void append_json(std::string& out, const nlohmann::ordered_json& value);
void append_json(std::string& out, const nlohmann::json& value);

template <class T>
void append(std::string& out, const T& value);

// A list written element by element into `out`, as the elements come (rows
// straight from the store need not be held all at once).
template <class T>
class ListWriter {
public:
    explicit ListWriter(std::string& out, std::size_t expected = 0) : out_(out), expected_(expected) {}
    void expect(std::size_t count) { expected_ = count; }

    void add(const T& item) {
        out_ += written_ == 0 ? '[' : ',';
        auto before = out_.size();
        append(out_, item);
        // Room for the rest at the first element's size, instead of doubling as it grows.
        if (written_++ == 0 && expected_ > 1) out_.reserve(out_.size() + (out_.size() - before + 1) * (expected_ - 1) * 9 / 8);
    }
    void close() { out_ += written_ == 0 ? "[]" : "]"; }

private:
    std::string& out_;
    std::size_t expected_;
    std::size_t written_ = 0;
};

// A value of type T already written as its JSON text; the reply takes the text as it is.
template <class T>
struct Written {
    using Type = T;
    std::string json;
};

// The rows a store read hands over one at a time (`read(begin, row)`, `begin` told how many
// come), written into the reply's text as they come: no list of records is held beside it.
template <class T, class Read>
Result<Written<std::vector<T>>> written_list(Read&& read) {
    std::string json;
    ListWriter<T> list(json);
    TRY(read([&](std::size_t total) { list.expect(total); }, [&](T&& row) { list.add(row); }));
    list.close();
    return Written<std::vector<T>>{std::move(json)};
}

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsWritten : std::false_type {};
template <class T>
struct IsWritten<Written<T>> : std::true_type {};
}  // namespace detail

template <class T>
void append(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    } else if constexpr (std::is_floating_point_v<T>) {
        // The JSON library's shortest form that reads back as the same number.
        append_json(out, nlohmann::ordered_json(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        append_string(out, value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) append(out, *value);
        else out += "null";
    } else if constexpr (detail::IsVector<T>::value) {
        ListWriter<typename T::value_type> list(out, value.size());
        for (const auto& item : value) list.add(item);
        list.close();
    } else if constexpr (detail::IsWritten<T>::value) {
        out += value.json;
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

template <class T>
std::string text(Written<T>&& value) {
    return std::move(value.json);
}

// The ApiError object {"code", "message"} of a command's failure.
std::string api_error(const AppError& error);

}  // namespace commands::reply
