/*
 * Turns a profile's id into the full set of paths in its folder: the shared parent folder is
 * created first, the id in decimal becomes the folder name below it, and the rest is joined on
 * without touching the disk.
 */
#include "profile_files/profile_paths.hpp"

#include <string>

#include "base/paths.hpp"

namespace fs = std::filesystem;

namespace profile_files {

Result<fs::path> profiles_dir() {
    auto dir = TRY(paths::app_data_dir()) / PROFILES_FOLDER;
    TRY(paths::create_private_dir(dir));
    return dir;
}

}  // namespace profile_files

Result<ProfilePaths> ProfilePaths::for_id(std::int64_t id) {
    return in_folder(TRY(profile_files::profiles_dir()) / std::to_string(id));
}

ProfilePaths ProfilePaths::in_folder(const fs::path& dir) {
    const auto data = dir / "data";
    const auto extension = data / "ext";
    const auto relay = data / "xray";
    return ProfilePaths{
        .dir_path = dir,
        .user_data_dir = dir / "profile",
        .cookies_path = dir / profile_files::COOKIES_FILE,
        .origins_path = dir / profile_files::ORIGINS_FILE,
        .data_dir = data,
        .extension_dir = extension,
        .agent_config_path = extension / "vorne-config.json",
        .relay_dir = relay,
        .relay_config_path = relay / "config.json",
        .session_marker_path = data / "unsaved-session",
    };
}

// The order carries no meaning. `dir_path` covers the cookie and origin files, and the last entry
// is the one folder here that lies inside the engine's tree.
std::vector<fs::path> ProfilePaths::written_folders() const {
    return {dir_path, data_dir, extension_dir, relay_dir, user_data_dir / "Default"};
}
