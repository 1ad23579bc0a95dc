#include "engine/downgrade.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/text.hpp"

namespace engine::downgrade {
namespace fs = std::filesystem;
namespace {

constexpr auto TARGET = log_targets::DOWNGRADE;

std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The tag becomes part of a file name: only a plain version text may do that.
bool is_version_tag(std::string_view tag) {
    if (tag.empty()) return false;
    for (char c : tag)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

void warn_move(const fs::path& path, const std::error_code& ec) {
    LOG_WARN(TARGET, "could not move " + path.string() + " aside: " + ec.message());
}

}  // namespace

std::optional<std::uint32_t> parse_major(std::string_view text) {
    auto trimmed = base::trim(text);
    std::size_t digits = 0;
    while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
    return base::parse_number<std::uint32_t>(trimmed.substr(0, digits));
}

std::optional<std::string> move_aside(const fs::path& default_dir, std::string_view name, std::string_view tag) {
    auto source = default_dir / name;
    if (!is_file(source)) return std::nullopt;

    std::string base = std::string(name) + ".too-new-" + std::string(tag);
    std::string target = base;
    for (std::uint64_t n = 1; entry_exists(default_dir / target); ++n) target = base + "-" + std::to_string(n);

    std::error_code ec;
    fs::rename(source, default_dir / target, ec);
    if (ec) {
        warn_move(source, ec);
        return std::nullopt;
    }

    auto journal = default_dir / (std::string(name) + "-journal");
    if (is_file(journal)) {
        fs::rename(journal, default_dir / (target + "-journal"), ec);
        if (ec) warn_move(journal, ec);
    }
    return std::string(name);
}

std::optional<DowngradeReport> guard(const fs::path& user_data_dir, std::string_view engine_version) {
    auto to_major = parse_major(engine_version);
    if (!to_major) return std::nullopt;

    auto text = read_whole(user_data_dir / "Local State");
    if (!text) return std::nullopt;
    auto parsed = base::json::parse(*text);
    if (!parsed) return std::nullopt;
    const auto& doc = parsed->value;
    const nlohmann::json* node = &doc;
    for (const char* key : {"user_experience_metrics", "stability", "stats_version"}) {
        if (!node->is_object()) return std::nullopt;
        auto it = node->find(key);
        if (it == node->end()) return std::nullopt;
        node = &*it;
    }
    if (!node->is_string()) return std::nullopt;

    DowngradeReport report;
    report.from_version = node->get<std::string>();
    auto from_major = parse_major(report.from_version);
    if (!from_major || *from_major <= *to_major) return std::nullopt;
    report.from_major = *from_major;
    report.to_major = *to_major;

    auto tag = std::string_view(report.from_version).substr(0, report.from_version.find('-'));
    if (!is_version_tag(tag)) {
        LOG_WARN(TARGET, "engine downgrade found, but the stats version is not a plain version; databases left in place",
                 {"from_version", report.from_version});
        return report;
    }
    auto default_dir = user_data_dir / "Default";
    for (std::string_view name : {"Web Data", "Account Web Data"})
        if (auto moved = move_aside(default_dir, name, tag)) report.moved.push_back(std::move(*moved));
    return report;
}

}  // namespace engine::downgrade
