#pragma once

// The browser extensions shipped with the application: finding them, staging a
// per-profile copy of the ads extension, their engine ids and toolbar pins.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::extension {

namespace fs = std::filesystem;

// What a staged ads extension is told about its launch ("vorne-config.json").
struct ExtContext {
    std::int64_t profile_id = 0;
    std::string profile_name;
    std::string api_base;
    std::string connect_token;
    std::optional<std::string> access_token;
    bool mcp_enabled = false;
};

// The folder of the ads MCP extension ("vorne-ads-ext", or VORNE_ADS_EXT_PATH).
Result<fs::path> resolve_ext_dist(const desktop::AppHandle& app);
// The folder of the NIMBA.TOOLS extension ("nimba-tools-ext", or VORNE_NIMBA_TOOLS_EXT_PATH).
Result<fs::path> resolve_nimba_tools_dist(const desktop::AppHandle& app);

// Replaces <profile folder>/data/ext with a copy of `source` plus "vorne-config.json".
// Returns the staged folder as built from `profile_dir` (not canonical).
Result<fs::path> stage_for_profile(const fs::path& profile_dir, const fs::path& source, const ExtContext& ctx);

// Copies a folder tree; links to files are copied as files. Stops at the first failure.
Result<void> copy_dir_all(const fs::path& source, const fs::path& destination);

// The engine's id of an unpacked extension loaded from exactly this path text.
std::string unpacked_extension_id(const fs::path& dir);

// Appends the ids to the toolbar pins in "Default/Preferences".
Result<void> pin_in_profile(const fs::path& user_data_dir, const std::vector<std::string>& ids);

// "Default/Preferences" of an engine user-data folder; the bookmarks bar setting edits it too.
fs::path preferences_path(const fs::path& user_data_dir);

// A whole file: nothing when it does not exist, an Io error when it exists but cannot be read.
Result<std::optional<std::string>> read_existing(const fs::path& file);

}  // namespace engine::extension
