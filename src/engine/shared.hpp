#pragma once

// The shared bookmarks bar of every profile: the profile's own name first, then
// the bookmarks of "shared.json" (or the built-in set), written into the engine
// profile before each launch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/favicons.hpp"
#include "base/result.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::shared {

struct BookmarkNode {
    struct Folder {
        std::string title;
        std::vector<BookmarkNode> children;
        bool operator==(const Folder&) const = default;
    };
    struct Url {
        std::string title;
        std::string url;
        std::optional<std::string> icon;  // file name in the favicon resource folder
        bool operator==(const Url&) const = default;
    };

    std::variant<Folder, Url> node;
    bool operator==(const BookmarkNode&) const = default;
};

// The content of "shared.json".
struct SharedSettings {
    std::uint32_t version = 0;
    std::vector<BookmarkNode> bookmarks;
    bool operator==(const SharedSettings&) const = default;
};

// The built-in "shared.json", byte for byte.
std::string_view default_text();
SharedSettings default_settings();

// Reads "shared.json" text; a Json error for anything malformed (a key given twice included).
Result<SharedSettings> parse_settings(std::string_view text);

// Rebuilds "Default/Bookmarks", shows the bar on all tabs in "Default/Preferences"
// and seeds the bookmarks' favicons.
Result<void> apply_to_profile(const std::filesystem::path& user_data_dir, std::string_view profile_name,
                              const desktop::AppHandle& app);

// One icon item per link, in pre-order.
void collect_icons(const std::vector<BookmarkNode>& nodes, std::vector<favicons::IconItem>& out);

}  // namespace engine::shared
