/*
 * Turns single JSON values into typed C++ values and words the errors for those that do not fit. A
 * Source steps down from a document's root through objects and arrays, extending its JSON Pointer
 * along the way. The readers test the JSON type first and the range second, so a wrong kind of
 * value and a number out of range give different messages.
 */
#include "store/record.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace store::record {
namespace {

// Describes the offending value for an error message. Scalars show their content, while arrays and
// objects are named by kind alone, which keeps the message short however large they are.
std::string unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            auto number = value.get<double>();
            auto text = fmt::format("{}", number);
            // A whole number prints without a fraction, so 3.0 comes out as "3" and gets ".0" back
            // to stay distinct from an integer. Text such as "1e+20" already shows its kind, and
            // infinities and NaN are left alone.
            if (std::isfinite(number) && text.find_first_of(".eE") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        // Dumping as JSON adds the quotes and escapes, so a line break in the string shows as \n
        // and the message stays on one line.
        case Json::value_t::string: return "string " + Json(value.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

std::optional<Source> Source::member(std::string_view key) const {
    if (!value_->is_object()) return std::nullopt;
    auto it = value_->find(key);
    if (it == value_->end()) return std::nullopt;
    // The child points into the same document rather than copying the value. Its pointer must
    // match its real place, because repeated_keys looks it up: "name" under "/items" becomes
    // "/items/name".
    return Source(doc_, &*it, pointer_ + "/" + base::json::pointer_token(key));
}

std::optional<Source> Source::element(std::size_t index) const {
    if (!value_->is_array() || index >= value_->size()) return std::nullopt;
    return Source(doc_, &(*value_)[index], pointer_ + "/" + std::to_string(index));
}

AppError invalid_type(const Json& value, std::string_view expected) {
    return AppError::json(fmt::format("invalid type: {}, expected {}", unexpected(value), expected));
}

AppError invalid_value(const Json& value, std::string_view expected) {
    return AppError::json(fmt::format("invalid value: {}, expected {}", unexpected(value), expected));
}

AppError invalid_length(std::size_t length, std::string_view expected) {
    return AppError::json(fmt::format("invalid length {}, expected {}", length, expected));
}

AppError missing_field(std::string_view name) { return AppError::json(fmt::format("missing field `{}`", name)); }

AppError duplicate_field(std::string_view name) { return AppError::json(fmt::format("duplicate field `{}`", name)); }

Result<std::int64_t> read_i64(const Json& value) {
    // The library's is_number_integer is also true for unsigned values, so these are excluded here
    // and get their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsigned_value = value.get<std::uint64_t>();
        // 9223372036854775808 is one past the largest i64; without this check the cast would turn
        // it negative.
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_value(value, "i64"));
        return static_cast<std::int64_t>(unsigned_value);
    }
    return fail(invalid_type(value, "i64"));
}

Result<std::uint16_t> read_u16(const Json& value) {
    if (!value.is_number_integer()) return fail(invalid_type(value, "u16"));
    // Each signedness is compared in its own type. 65535 passes, while 65536 and -1 are invalid
    // values; 1.5 has already failed as an invalid type.
    bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 65535
                                           : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535;
    if (!fits) return fail(invalid_value(value, "u16"));
    return static_cast<std::uint16_t>(value.get<std::int64_t>());
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::vector<std::int64_t>> read_i64_list(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::int64_t> out;
    out.reserve(value.size());
    // The first bad item ends the read with that item's own error, and the items read so far are
    // dropped. An empty array gives an empty list.
    for (const auto& item : value) out.push_back(TRY(read_i64(item)));
    return out;
}

}  // namespace store::record
