#pragma once

// Keeps an older engine from opening autofill stores that a newer engine wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::downgrade {

struct DowngradeReport {
    std::string from_version;        // the stats version found in "Local State"
    std::uint32_t from_major = 0;
    std::uint32_t to_major = 0;      // the engine about to start
    std::vector<std::string> moved;  // "Web Data", "Account Web Data": only those actually moved

    bool operator==(const DowngradeReport&) const = default;
};

// The major version: the leading run of ASCII digits after trimming, as an unsigned 32-bit number.
std::optional<std::uint32_t> parse_major(std::string_view text);

// Moves the profile's autofill databases aside when "Local State" names a newer
// major version than `engine_version`. Never fails: nothing means nothing to do
// or the versions could not be told.
std::optional<DowngradeReport> guard(const std::filesystem::path& user_data_dir, std::string_view engine_version);

// Renames `name` (and its journal) in the "Default" folder to name + ".too-new-" + tag,
// with "-1", "-2", ... when taken. The name when the database was moved.
std::optional<std::string> move_aside(const std::filesystem::path& default_dir, std::string_view name,
                                      std::string_view tag);

}  // namespace engine::downgrade
