#include "cdp/client_hints.hpp"

#include "base/text.hpp"

namespace cdp {
namespace {

using nlohmann::json;

// A structured-field string; none when the text holds what such a string cannot.
std::optional<std::string> sf_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string out = "\"";
    for (const char c : value.get_ref<const std::string&>()) {
        if (c < 0x20 || c > 0x7e) return std::nullopt;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> sf_boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>() ? "?1" : "?0";
}

// `"Brand";v="1", ...` from a list of {brand, version}.
std::optional<std::string> brand_list(const nlohmann::json& brands) {
    if (!brands.is_array() || brands.empty()) return std::nullopt;
    std::string out;
    for (const auto& entry : brands) {
        if (!entry.is_object()) return std::nullopt;
        auto brand = sf_string(entry.value("brand", nlohmann::json()));
        auto version = sf_string(entry.value("version", nlohmann::json()));
        if (!brand || !version) return std::nullopt;
        if (!out.empty()) out += ", ";
        out += *brand + ";v=" + *version;
    }
    return out;
}

}  // namespace

std::optional<std::string> client_hint_value(std::string_view name, const nlohmann::json& metadata) {
    if (!metadata.is_object()) return std::nullopt;
    const auto hint = base::to_lower_ascii(name);
    auto member = [&](const char* key) { return metadata.value(key, nlohmann::json()); };
    if (hint == "sec-ch-ua") return brand_list(member("brands"));
    if (hint == "sec-ch-ua-full-version-list") return brand_list(member("fullVersionList"));
    if (hint == "sec-ch-ua-mobile") return sf_boolean(member("mobile"));
    if (hint == "sec-ch-ua-wow64") return sf_boolean(member("wow64"));
    if (hint == "sec-ch-ua-platform") return sf_string(member("platform"));
    if (hint == "sec-ch-ua-platform-version") return sf_string(member("platformVersion"));
    if (hint == "sec-ch-ua-arch") return sf_string(member("architecture"));
    if (hint == "sec-ch-ua-bitness") return sf_string(member("bitness"));
    if (hint == "sec-ch-ua-model") return sf_string(member("model"));
    if (hint == "sec-ch-ua-full-version") return sf_string(member("fullVersion"));
    return std::nullopt;
}

std::optional<json> rewritten_headers(const json& headers, const json& ua_override) {
    if (!headers.is_object() || !ua_override.is_object()) return std::nullopt;
    const auto user_agent = ua_override.find("userAgent");
    if (user_agent == ua_override.end() || !user_agent->is_string()) return std::nullopt;
    const auto metadata = ua_override.find("userAgentMetadata");
    const json none;
    json out = json::array();
    bool named = false;
    for (const auto& [name, value] : headers.items()) {
        const auto lower = base::to_lower_ascii(name);
        if (lower == "user-agent") {
            named = true;
            out.push_back({{"name", name}, {"value", *user_agent}});
        } else if (lower.starts_with("sec-ch-ua")) {
            // A hint the override cannot give would give the engine away: left out.
            if (auto hint = client_hint_value(lower, metadata == ua_override.end() ? none : *metadata))
                out.push_back({{"name", name}, {"value", *hint}});
        } else {
            if (!value.is_string()) return std::nullopt;
            out.push_back({{"name", name}, {"value", value}});
        }
    }
    // A worker's script request is held before the engine has given it a User-Agent.
    if (!named) out.push_back({{"name", "User-Agent"}, {"value", *user_agent}});
    return out;
}

}  // namespace cdp
