/*
 * Answers are built with ordered_json, so members come out in the order they are assigned. A
 * request is read in steps: parse the text, pick out its members by position or by name, then
 * convert each one to its C++ type. The first step that fails ends the read and hands its error to
 * the caller. The picked members are pointers into the parsed document, so a reader holds that
 * document until the values are copied out.
 */
#include "agent_api/records.hpp"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace mcp::api {

namespace {

using nlohmann::ordered_json;
using Json = base::json::Json;

using base::json::dump;

ordered_json or_null(const std::optional<std::string>& value) { return value ? ordered_json(*value) : ordered_json(nullptr); }

// The members of a record in field order, from its object or array form; JSON
// of another shape fails as a message.
template <std::size_t N>
Result<std::array<const Json*, N>> members(const base::json::Document& doc,
                                           const std::array<std::string_view, N>& keys, std::string_view type) {
    std::array<const Json*, N> out{};
    const auto& value = doc.value;
    if (value.is_array()) {
        // The length must match exactly: [7,"a","b"] reads as a ConnectReq, but two or four
        // elements fail.
        if (value.size() != N)
            return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), type, N));
        for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
        return out;
    }
    if (!value.is_object()) return fail(fmt::format("invalid type: expected struct {}", type));
    // Repeats are looked for before the lookup, because find gives one member per name and would
    // hide the second. A repeated key outside `keys` passes, as other unknown keys do.
    for (const auto& repeated : doc.repeated_in(""))
        for (auto key : keys)
            if (repeated == key) return fail(fmt::format("duplicate field `{}`", key));
    for (std::size_t i = 0; i < N; ++i) {
        auto it = value.find(std::string(keys[i]));
        // A member given as null counts as present here and fails later, in its conversion, as a
        // wrong type.
        if (it == value.end()) return fail(fmt::format("missing field `{}`", keys[i]));
        out[i] = &*it;
    }
    return out;
}

Result<std::int64_t> as_i64(const Json& value, std::string_view key) {
    if (value.is_number_integer()) {
        // A value above the signed maximum would turn negative in the conversion below:
        // 9223372036854775808 is refused, 9223372036854775807 passes.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("{}: invalid value: integer out of range for i64", key));
        return value.get<std::int64_t>();
    }
    return fail(fmt::format("{}: invalid type: expected i64", key));
}

Result<std::string> as_text(const Json& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    return fail(fmt::format("{}: invalid type: expected a string", key));
}

Result<base::json::Document> parse(std::string_view body) {
    auto doc = base::json::parse(body);
    if (!doc) return fail(AppError::json(doc.error().payload()));
    return std::move(*doc);
}

}  // namespace

std::string to_json(const std::vector<ProfileEntry>& entries) {
    auto list = ordered_json::array();
    for (const auto& entry : entries) {
        ordered_json item = ordered_json::object();
        entry.for_each_field([&item](const char* key, const auto& value) {
            // Having has_value tells the optional fields from the plain ones. An empty optional is
            // written as null, so its member stays in the record.
            if constexpr (requires { value.has_value(); }) item[key] = value ? ordered_json(*value) : ordered_json(nullptr);
            else item[key] = value;
        });
        list.push_back(std::move(item));
    }
    return dump(list);
}

std::string to_json(const SessionResp& session) {
    ordered_json doc;
    doc["access_token"] = session.access_token;
    doc["proxy_url"] = or_null(session.proxy_url);
    return dump(doc);
}

std::string ok_json() { return R"({"ok":true})"; }

Result<ConnectReq> read_connect(std::string_view body) {
    static constexpr std::array<std::string_view, 3> keys = {"profileId", "connectToken", "accessToken"};
    const auto doc = TRY(parse(body));
    const auto found = TRY(members(doc, keys, "ConnectReq"));
    // Conversions run in field order, so a body with several wrong types is reported by the first
    // of them.
    const auto id = TRY(as_i64(*found[0], keys[0]));
    auto connect = TRY(as_text(*found[1], keys[1]));
    auto access = TRY(as_text(*found[2], keys[2]));
    return ConnectReq{id, std::move(connect), std::move(access)};
}

Result<DisconnectReq> read_disconnect(std::string_view body) {
    static constexpr std::array<std::string_view, 1> keys = {"profileId"};
    const auto doc = TRY(parse(body));
    const auto found = TRY(members(doc, keys, "DisconnectReq"));
    return DisconnectReq{TRY(as_i64(*found[0], keys[0]))};
}

}  // namespace mcp::api
