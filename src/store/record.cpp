#include "store/record.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace store::record {
namespace {

// Marks an object in which `parse_json` met a key twice; a NUL-led key cannot come from a record's field list.
const std::string REPEATED_MARKER("\0repeated", 9);

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float: {
            auto d = v.get<double>();
            auto text = fmt::format("{}", d);
            if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Builds the document like the plain parser, remembering repeated keys per object.
class DomBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string error;

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(v); }
    bool binary(binary_t& v) override { return add(Json::binary(v)); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        auto& object = *stack_.back();
        if (object.contains(k)) object[REPEATED_MARKER].push_back(k);
        key_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        auto& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        auto& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool add(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

namespace detail {

std::vector<std::string> repeated_keys(const Json& object) {
    std::vector<std::string> out;
    auto it = object.find(REPEATED_MARKER);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& k : *it)
        if (k.is_string()) out.push_back(k.get<std::string>());
    return out;
}

}  // namespace detail

Result<Json> parse_json(std::string_view text) {
    DomBuilder builder;
    if (!Json::sax_parse(text, &builder)) return fail(AppError::json(builder.error));
    return std::move(builder.root);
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
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_value(value, "i64"));
        return static_cast<std::int64_t>(u);
    }
    return fail(invalid_type(value, "i64"));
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
    for (const auto& v : value) out.push_back(TRY(read_i64(v)));
    return out;
}

}  // namespace store::record
