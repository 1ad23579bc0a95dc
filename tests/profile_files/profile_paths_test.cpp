/*
 * Pins where a profile's files live, because runs find earlier data only by these paths. One test
 * resolves an id under the application data folder, and the other derives every path from a given
 * folder without needing that location.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"

namespace fs = std::filesystem;

TEST(ProfilePaths, LayoutUnderProfilesFolder) {
    auto p = ProfilePaths::for_id(42);
    ASSERT_TRUE(p);
    auto base = paths::app_data_dir().value() / "profiles";
    EXPECT_EQ(p->dir_path, base / "42");
    EXPECT_EQ(p->user_data_dir, base / "42/profile");
    EXPECT_EQ(p->cookies_path, base / "42/cookies.json");
    EXPECT_EQ(p->origins_path, base / "42/origins.json");
    // Resolving an id leaves the shared parent on disk but not the profile's own folder.
    EXPECT_TRUE(fs::is_directory(base));
    EXPECT_FALSE(fs::exists(p->dir_path));
    EXPECT_EQ(ProfilePaths::for_id(-3)->dir_path, base / "-3");
}

// The names earlier runs left on disk: a moved file would be lost to the next start.
TEST(ProfilePaths, OwnFilesKeepTheirPlaces) {
    const auto p = ProfilePaths::in_folder("/d/7");
    EXPECT_EQ(p.cookies_path, "/d/7/cookies.json");
    EXPECT_EQ(p.extension_dir, "/d/7/data/ext");
    EXPECT_EQ(p.agent_config_path, "/d/7/data/ext/vorne-config.json");
    EXPECT_EQ(p.relay_dir, "/d/7/data/xray");
    EXPECT_EQ(p.relay_config_path, "/d/7/data/xray/config.json");
    EXPECT_EQ(p.session_marker_path, "/d/7/data/unsaved-session");
    // Vector equality pins the order too: "/d/7" comes before "/d/7/data", which comes before its
    // subfolders.
    EXPECT_EQ(p.written_folders(),
              (std::vector<fs::path>{"/d/7", "/d/7/data", "/d/7/data/ext", "/d/7/data/xray", "/d/7/profile/Default"}));
}
