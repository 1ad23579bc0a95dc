/*
 * Builds the settings by laying three sources over each other in one JSON object: defaults, then
 * the file, then the environment, so that a later source wins. A side map remembers who gave each
 * value, and the merged object is then read into the typed record. A failure in reading, parsing
 * or typing drops all sources in favour of the defaults. The first access to `CONFIG` triggers
 * this, and the backend URL is derived from the result.
 */
#include "settings/config.hpp"

#include <cctype>
#include <map>
#include <variant>

#include "logging/log.hpp"
#include "base/build_info.hpp"
#include "base/fields.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "settings/log_targets.hpp"

extern char** environ;

namespace config {
namespace {

constexpr auto TARGET = log_targets::CONFIG;

using json = nlohmann::json;

// A failure of any source: what went wrong, and where.
struct LoadError {
    std::string text;
};

// Which source gave each leaf value, for the failure text.
using Origins = std::map<std::string, std::string>;

// Objects present on both sides are merged key by key; in other cases the newer value replaces the
// older one whole. `prefix` carries the dotted path, so key `b` inside `a` is recorded as `a.b`.
void merge(json& into, const json& from, const std::string& origin, Origins& origins, const std::string& prefix = "") {
    for (auto it = from.begin(); it != from.end(); ++it) {
        auto path = prefix.empty() ? it.key() : prefix + "." + it.key();
        // A missing key is inserted here as null, which is no object, so a new subtree is taken
        // over whole and recorded under its top path only.
        auto& slot = into[it.key()];
        if (it->is_object() && slot.is_object()) {
            merge(slot, *it, origin, origins, path);
        } else {
            slot = *it;
            origins[path] = origin;
        }
    }
}

// The value syntax of environment variables: decimal integers, true and false, else text.
json env_value(const std::string& v) {
    if (v == "true") return true;
    if (v == "false") return false;
    // Text that looks numeric but does not parse falls through and stays a string, as does a lone
    // "-".
    if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) || (v[0] == '-' && v.size() > 1))) {
        if (v[0] == '-') {
            if (auto n = base::parse_number<std::int64_t>(v)) return *n;
        } else {
            if (auto n = base::parse_number<std::uint64_t>(v)) return *n;
        }
    }
    return v;
}

// Builds the same shape as the file: `VORNE_CDP_CONNECT_SECS=40` becomes `{"cdp_connect_secs":
// 40}`, and a dot nests, so `VORNE_A.B=1` becomes `{"a": {"b": 1}}`. The prefix matches in either
// case.
json env_source() {
    json out = json::object();
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = base::to_utf8_lossy(entry.substr(0, eq));
        auto trimmed = base::trim(name);
        if (trimmed.size() < 6 || !base::iequals_ascii(trimmed.substr(0, 6), "VORNE_")) continue;
        auto rest = base::trim(trimmed.substr(6));
        if (rest.empty()) continue;
        std::vector<std::string> segments;
        bool empty_segment = false;
        std::size_t start = 0;
        while (true) {
            auto dot = rest.find('.', start);
            auto seg = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (seg.empty()) empty_segment = true;
            segments.push_back(base::to_lower_ascii(seg));
            if (dot == std::string_view::npos) break;
            start = dot + 1;
        }
        // A doubled, leading or trailing dot drops the whole variable instead of creating a key
        // with an empty name.
        if (empty_segment) continue;
        json* slot = &out;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
            auto& next = (*slot)[segments[i]];
            // A plain value in the way gives place to an object, so when both `VORNE_A` and
            // `VORNE_A.B` are set, the later one in the environment wins.
            if (!next.is_object()) next = json::object();
            slot = &next;
        }
        (*slot)[segments.back()] = env_value(base::to_utf8_lossy(entry.substr(eq + 1)));
    }
    return out;
}

std::string describe(const json& v) {
    if (v.is_string()) return "string " + v.dump();
    if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    if (v.is_number_float()) return "floating point `" + v.dump() + "`";
    if (v.is_number_integer() && v.get<std::int64_t>() < 0) return "integer `" + v.dump() + "`";
    if (v.is_number()) return "integer `" + v.dump() + "`";
    if (v.is_null()) return "null";
    if (v.is_array()) return "sequence";
    return "map";
}

// Walks the record's fields, not the JSON keys: unknown keys are ignored, and a field without a
// key keeps the value it has in `out`.
std::optional<LoadError> read_record(const json& merged, const Origins& origins, Config& out) {
    if (!merged.is_object()) return LoadError{"invalid type: " + describe(merged) + ", expected struct Config"};
    auto where = [&](const std::string& key) {
        auto it = origins.find(key);
        return " for key `" + key + "`" + (it == origins.end() ? "" : " in " + it->second);
    };
    std::optional<LoadError> error;
    out.for_each_field([&](const char* key, auto& field) {
        auto it = merged.find(key);
        // The walk cannot be stopped early, so after a failure the remaining fields are skipped,
        // and the first one in field order is reported.
        if (error || it == merged.end()) return;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::uint64_t>) {
            // A signed value is accepted too when it is not negative; -1 and 1.5 both fail.
            if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
                error = LoadError{"invalid type: " + describe(*it) + ", expected u64" + where(key)};
            else field = it->get<std::uint64_t>();
        } else {
            // Nothing is converted to text: `VORNE_ENGINE=5` arrives as an integer and fails here.
            if (!it->is_string())
                error = LoadError{"invalid type: " + describe(*it) + ", expected a string" + where(key)};
            else field = it->get<std::string>();
        }
    });
    return error;
}

std::variant<Config, LoadError> load_sources() {
    Origins origins;
    json merged = json::object();
    merge(merged, json::parse(base::record_json(Config::defaults()).dump()), "the defaults", origins);

    // Without a data folder the file is passed over, and the environment still applies.
    if (auto dir = paths::app_data_dir()) {
        auto file = *dir / "config.json";
        std::error_code ec;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // no file.
        if (std::filesystem::is_regular_file(file, ec)) {
            auto text = base::read_file(file);
            if (!text) return LoadError{"reading " + file.string() + ": " + text.error().payload()};
            // Bounded nesting: the merge below recurses, and a bad file must not crash every start.
            auto doc = base::json::parse(*text);
            if (!doc) return LoadError{file.string() + ": " + doc.error().payload()};
            const json& parsed = doc->value;
            // This must precede the merge, which asks its iterators for keys, and the JSON library
            // throws on that for an array.
            if (!parsed.is_object())
                return LoadError{file.string() + ": invalid type: " + describe(parsed) + ", expected struct Config"};
            merge(merged, parsed, file.string(), origins);
        }
    }
    merge(merged, env_source(), "the environment", origins);

    Config out;
    if (auto err = read_record(merged, origins, out)) return *err;
    return out;
}

}  // namespace

Config Config::load() {
    auto result = load_sources();
    // One bad value discards the valid ones as well, so the process never runs on a partly applied
    // configuration.
    if (auto* err = std::get_if<LoadError>(&result)) {
        LOG_WARN(TARGET, "invalid config, using defaults: " + err->text);
        return defaults();
    }
    return std::get<Config>(result);
}

const Config& LazyConfig::get() const {
    // Concurrent first callers wait for a single load, and the reference stays valid until static
    // destruction. Nothing reached from `load` may read `CONFIG`, because re-entering this
    // initialisation is undefined behaviour.
    static const Config loaded = Config::load();
    return loaded;
}

// A blank setting yields to the built-in endpoint, and a blank endpoint to the local fallback.
// `url` only views its source until the final copy; " host/api// " comes out as "host/api".
std::string backend_base_url_from(std::string_view setting, std::string_view built_in) {
    auto url = base::trim(setting);
    if (url.empty()) {
        url = base::trim(built_in);
        if (url.empty()) url = "http://127.0.0.1:9000";
    }
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

std::string backend_base_url() { return backend_base_url_from(CONFIG->api_base_url, base::build::backend_url()); }

}  // namespace config
