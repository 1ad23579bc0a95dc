#pragma once

// How a command's JSON arguments are read from a call: each by the camelCase
// form of its declared name, strictly (no number from a string, no fraction,
// nothing outside the signed 64-bit range, no boolean from anything else).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/invoke.hpp"
#include "base/result.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"
#include "store/record.hpp"

namespace commands::args {

// Reads one argument value of type T; one specialisation per type a command takes.
template <class T>
struct Reader;

using store::record::Source;

template <>
struct Reader<std::int64_t> {
    static constexpr std::string_view kind = "64-bit signed integer";
    static Result<std::int64_t> read(const Source& source) { return store::record::read_i64(source.value()); }
};

template <>
struct Reader<bool> {
    static constexpr std::string_view kind = "boolean";
    static Result<bool> read(const Source& source) { return store::record::read_bool(source.value()); }
};

template <>
struct Reader<std::string> {
    static constexpr std::string_view kind = "text";
    static Result<std::string> read(const Source& source) { return store::record::read_string(source.value()); }
};

template <>
struct Reader<std::vector<std::int64_t>> {
    static constexpr std::string_view kind = "list of 64-bit signed integers";
    static Result<std::vector<std::int64_t>> read(const Source& source) {
        return store::record::read_i64_list(source.value());
    }
};

template <>
struct Reader<store::profile::ProfileInput> {
    static constexpr std::string_view kind = "ProfileInput";
    static Result<store::profile::ProfileInput> read(const Source& source) {
        return store::profile::ProfileInput::from_json(source);
    }
};

template <>
struct Reader<store::proxy::ProxyInput> {
    static constexpr std::string_view kind = "ProxyInput";
    static Result<store::proxy::ProxyInput> read(const Source& source) {
        return store::proxy::ProxyInput::from_json(source);
    }
};

template <>
struct Reader<std::vector<store::proxy::ProxyInput>> {
    static constexpr std::string_view kind = "list of ProxyInput";
    static Result<std::vector<store::proxy::ProxyInput>> read(const Source& source) {
        if (!source.value().is_array()) return fail(store::record::invalid_type(source.value(), "a sequence"));
        std::vector<store::proxy::ProxyInput> out;
        out.reserve(source.value().size());
        for (std::size_t i = 0; i < source.value().size(); ++i)
            out.push_back(TRY(store::proxy::ProxyInput::from_json(*source.element(i))));
        return out;
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An optional argument: a missing key or null is none; anything else must read as T.
template <class T>
struct Reader<std::optional<T>> {
    static constexpr std::string_view kind = Reader<T>::kind;
    static Result<std::optional<T>> read(const Source& source) {
        if (source.value().is_null()) return std::optional<T>{};
        return std::optional<T>{TRY(Reader<T>::read(source))};
    }
};

template <class T>
concept JsonArgument = requires(const Source& source) {
    { Reader<T>::read(source) } -> std::same_as<Result<T>>;
};

// The value at `key` of the call's arguments; a failure carries the reason
// only (the caller names the key and the command).
template <JsonArgument T>
Result<T> decode(const desktop::InvokeBody& body, const std::string& key) {
    const auto* document = std::get_if<base::json::Document>(&body);
    if (!document) return fail("the call carries raw bytes, not a JSON object");
    auto value = Source(*document).member(key);
    if (!value) {
        if constexpr (IsOptional<T>::value) return T{};
        else return fail("missing required key");
    }
    return Reader<T>::read(*value);
}

}  // namespace commands::args
