#pragma once

// Every path inside a profile's folder, named once.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The fixed file layout of one profile.
struct ProfilePaths {
    std::filesystem::path dir_path;
    std::filesystem::path user_data_dir;  // the engine's own tree
    std::filesystem::path cookies_path;
    std::filesystem::path origins_path;
    // Our files beside the engine's: the staged ads extension with its agent
    // configuration, the relay's configuration, the mark of an unsaved session.
    std::filesystem::path data_dir;
    std::filesystem::path extension_dir;
    std::filesystem::path agent_config_path;
    std::filesystem::path relay_dir;
    std::filesystem::path relay_config_path;
    std::filesystem::path session_marker_path;

    // Creates the "profiles" folder (owner only), not the profile's own folder.
    static Result<ProfilePaths> for_id(std::int64_t id);
    // The layout below a given profile folder; creates nothing.
    static ProfilePaths in_folder(const std::filesystem::path& dir);

    // The folders our atomic writes replace files in; the engine's tree below
    // them is not listed.
    std::vector<std::filesystem::path> written_folders() const;
};

namespace profile_files {

// The folder of all profiles inside the data folder.
inline constexpr std::string_view PROFILES_FOLDER = "profiles";
inline constexpr std::string_view COOKIES_FILE = "cookies.json";
inline constexpr std::string_view ORIGINS_FILE = "origins.json";

// The "profiles" folder of the data folder, created (owner only) when missing.
Result<std::filesystem::path> profiles_dir();

}  // namespace profile_files
