#include "engine/binary.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/env.hpp"
#include "catalogue/record.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace engine::binary {
namespace {

constexpr auto TARGET = log_targets::BINARY;

// A variable's value when set, valid UTF-8 and not empty.
std::optional<std::string> usable_var(const char* name) {
    auto value = base::env_var(name);
    if (!value || value->empty() || !base::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

std::uint64_t part_value(std::string_view part) {
    return base::parse_number<std::uint64_t>(part, {.plus = true}).value_or(0);
}

}  // namespace

catalogue::TypeExpr BinaryStatus::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<BinaryStatus>(
        types, "radivedodere_roz::engine::binary", "BinaryStatus", "",
        {{.name = "variable", .doc = "The environment variable that names the selected engine's executable."}});
}

std::vector<std::uint64_t> version_key(std::string_view version) {
    std::vector<std::uint64_t> key;
    for (;;) {
        auto dot = version.find('.');
        key.push_back(part_value(version.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return key;
}

std::optional<fs::path> cache_dir(Backend backend) {
    if (auto dir = usable_var("VORNE_ENGINE_CACHE_DIR")) return fs::path(*dir);
    if (usable_var("CLOAKBROWSER_CACHE_DIR"))
        LOG_WARN(TARGET, "CLOAKBROWSER_CACHE_DIR is no longer read; use VORNE_ENGINE_CACHE_DIR");
    auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home / fs::path(std::string(backend::default_cache_dir(backend)));
}

std::optional<fs::path> find_binary(Backend backend) {
    if (auto given = usable_var(backend::binary_path_var(backend)); given && is_file(*given))
        return fs::path(*given);

    auto dir = cache_dir(backend);
    if (!dir) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return std::nullopt;

    const auto prefix = backend::version_prefix(backend);
    std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = base::to_utf8_lossy(it->path().filename().string());
        if (!name.starts_with(prefix)) continue;
        auto exe = it->path() / fs::path(std::string(backend::EXECUTABLE_IN_VERSION));
        if (!is_file(exe)) continue;
        found.emplace_back(version_key(std::string_view(name).substr(prefix.size())), std::move(exe));
    }
    if (found.empty()) return std::nullopt;
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found.back().second;
}

BinaryStatus status() {
    const auto backend = backend::selection().backend;
    BinaryStatus out;
    out.variable = backend::binary_path_var(backend);
    if (auto found = find_binary(backend)) {
        out.found = true;
        out.path = base::to_utf8_lossy(found->string());
    }
    return out;
}

Result<fs::path> require_binary(Backend backend) {
    if (auto found = find_binary(backend)) return *found;
    auto dir = cache_dir(backend);
    std::string folder = dir ? dir->string() : "~/" + std::string(backend::default_cache_dir(backend));
    return fail("Browser engine not installed. Download it from the app banner (it installs to " + folder +
                ") or set " + backend::binary_path_var(backend) + ".");
}

std::optional<std::string> version_from_path(Backend backend, const fs::path& executable) {
    const auto prefix = backend::version_prefix(backend);
    for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
        auto name = p.filename().string();
        if (base::is_valid_utf8(name) && name.size() > prefix.size() && name.starts_with(prefix))
            return name.substr(prefix.size());
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace engine::binary
