#include "engine/shared.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json.hpp"
#include "engine/extension.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace engine::shared {
namespace fs = std::filesystem;
namespace {

using nlohmann::json;

constexpr auto TARGET = log_targets::SHARED;

constexpr std::string_view DEFAULT_TEXT = R"({
  "version": 5,
  "bookmarks": [
    {
      "title": "Facebook",
      "children": [
        { "title": "Facebook", "url": "https://www.facebook.com/", "icon": "facebook.png" },
        { "title": "Ads manager", "url": "https://www.facebook.com/", "icon": "facebook.png" },
        { "title": "Billing", "url": "https://www.facebook.com/", "icon": "facebook.png" },
        { "title": "Notifications", "url": "https://www.facebook.com/", "icon": "facebook.png" },
        { "title": "Account quality", "url": "https://www.facebook.com/business-support-home/", "icon": "facebook.png" }
      ]
    },
    {
      "title": "Tools",
      "children": [
        { "title": "CreepJS", "url": "https://abrahamjuliot.github.io/creepjs/", "icon": "creepjs.png" },
        { "title": "IP Info", "url": "https://ipinfo.io/what-is-my-ip", "icon": "ipinfo.png" }
      ]
    }
  ]
}
)";

constexpr favicons::Rgb COLORS[8] = {
    {0xEA, 0x43, 0x35}, {0xF9, 0xAB, 0x00}, {0x34, 0xA8, 0x53}, {0x42, 0x85, 0xF4},
    {0xA1, 0x42, 0xF4}, {0x12, 0xB5, 0xCB}, {0xF4, 0x7A, 0x42}, {0x5F, 0x63, 0x68},
};

using base::json::dump;
using base::json::member;

std::optional<BookmarkNode> parse_node(const json& j);

std::optional<std::vector<BookmarkNode>> parse_nodes(const json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<BookmarkNode> nodes;
    for (const auto& item : j) {
        auto node = parse_node(item);
        if (!node) return std::nullopt;
        nodes.push_back(std::move(*node));
    }
    return nodes;
}

// A node has no type tag: title and children make a folder, tried first; title and url a link.
std::optional<BookmarkNode> parse_node(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto* title = member(j, "title");
    if (!title || !title->is_string()) return std::nullopt;
    if (const auto* children = member(j, "children")) {
        if (auto nodes = parse_nodes(*children))
            return BookmarkNode{BookmarkNode::Folder{title->get<std::string>(), std::move(*nodes)}};
    }
    const auto* url = member(j, "url");
    if (!url || !url->is_string()) return std::nullopt;
    BookmarkNode::Url link{title->get<std::string>(), url->get<std::string>(), std::nullopt};
    if (const auto* icon = member(j, "icon"); icon && !icon->is_null()) {
        if (!icon->is_string()) return std::nullopt;
        link.icon = icon->get<std::string>();
    }
    return BookmarkNode{std::move(link)};
}

json bookmark_json(const BookmarkNode& node, std::int64_t& next_id, const std::string& now) {
    json out = {{"date_added", now}, {"id", std::to_string(next_id++)}};
    if (const auto* folder = std::get_if<BookmarkNode::Folder>(&node.node)) {
        out["name"] = folder->title;
        out["type"] = "folder";
        out["date_modified"] = now;
        json children = json::array();
        for (const auto& child : folder->children) children.push_back(bookmark_json(child, next_id, now));
        out["children"] = std::move(children);
    } else {
        const auto& link = std::get<BookmarkNode::Url>(node.node);
        out["name"] = link.title;
        out["type"] = "url";
        out["url"] = link.url;
    }
    return out;
}

json root_folder(const char* id, const char* name, const std::string& now, const std::string& modified,
                 json children) {
    return {{"children", std::move(children)}, {"date_added", now}, {"date_modified", modified},
            {"id", id},                        {"name", name},      {"type", "folder"}};
}

// The settings of this launch. Only a missing or outdated file is replaced: one the
// user wrote stays as it is even when it cannot be used.
Result<SharedSettings> load_settings(const fs::path& file) {
    auto defaults = default_settings();
    auto text = engine::extension::read_existing(file);
    if (!text) {
        LOG_WARN(TARGET, "shared.json unreadable; using the built-in bookmarks", {"error", text.error().text()});
        return defaults;
    }
    if (!*text) {
        TRY(paths::atomic_write(file, default_text()));
        return defaults;
    }
    if (!base::is_valid_utf8(**text)) {
        LOG_WARN(TARGET, "shared.json is not UTF-8; using the built-in bookmarks");
        return defaults;
    }
    auto parsed = parse_settings(**text);
    if (!parsed) {
        LOG_WARN(TARGET, "shared.json malformed; using the built-in bookmarks", {"error", parsed.error().text()});
        return defaults;
    }
    if (parsed->version < defaults.version) {
        TRY(paths::atomic_write(file, default_text()));
        return defaults;
    }
    return std::move(*parsed);
}

Result<void> show_bar_on_all_tabs(const fs::path& user_data_dir) {
    auto file = engine::extension::preferences_path(user_data_dir);
    // A file that is there but unreadable is the engine's state, not ours to replace.
    auto text = TRY(engine::extension::read_existing(file));
    base::json::Tree preferences(json::object());
    if (text)
        if (auto parsed = base::json::parse(*text); parsed && parsed->value.is_object()) preferences = std::move(*parsed);
    auto& doc = preferences.value;
    auto& bar = doc["bookmark_bar"];
    if (!bar.is_object()) {
        base::json::free_tree(bar);
        bar = json::object();
    }
    bar["show_on_all_tabs"] = true;
    // The engine reads this file at start: a torn write would lose all its settings.
    return paths::atomic_write(file, dump(doc, 2));
}

}  // namespace

std::string_view default_text() { return DEFAULT_TEXT; }

SharedSettings default_settings() {
    auto parsed = parse_settings(DEFAULT_TEXT);
    return parsed ? std::move(*parsed) : SharedSettings{};
}

Result<SharedSettings> parse_settings(std::string_view text) {
    // The file format refuses two equal keys in one object.
    auto parsed = base::json::parse(text);
    if (!parsed) return fail(AppError::json("shared.json is not valid JSON"));
    if (parsed->any_repeated()) return fail(AppError::json("duplicate key in shared.json"));
    const auto& doc = parsed->value;
    if (!doc.is_object()) return fail(AppError::json("invalid type: expected struct SharedSettings"));

    SharedSettings settings;
    if (const auto* version = member(doc, "version")) {
        if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX)
            return fail(AppError::json("invalid value for version: expected u32"));
        settings.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
    }
    if (const auto* bookmarks = member(doc, "bookmarks")) {
        if (!bookmarks->is_array()) return fail(AppError::json("invalid type for bookmarks: expected a sequence"));
        auto nodes = parse_nodes(*bookmarks);
        if (!nodes) return fail(AppError::json("data did not match any variant of untagged enum BookmarkNode"));
        settings.bookmarks = std::move(*nodes);
    }
    return settings;
}

void collect_icons(const std::vector<BookmarkNode>& nodes, std::vector<favicons::IconItem>& out) {
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<BookmarkNode::Folder>(&node.node)) {
            collect_icons(folder->children, out);
            continue;
        }
        const auto& link = std::get<BookmarkNode::Url>(node.node);
        favicons::IconItem item{link.url, '#', {}, link.icon};
        unsigned sum = 0;
        for (unsigned char byte : link.title) sum += byte;
        item.color = COLORS[sum % 8];
        for (unsigned char byte : link.title) {
            if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
            if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
                item.letter = static_cast<char>(byte);
                break;
            }
        }
        out.push_back(std::move(item));
    }
}

Result<void> apply_to_profile(const fs::path& user_data_dir, std::string_view profile_name,
                              const desktop::AppHandle& app) {
    auto settings = TRY(load_settings(TRY(paths::app_data_dir()) / "shared.json"));

    auto default_dir = user_data_dir / "Default";
    TRY(base::create_dirs(default_dir));

    std::vector<BookmarkNode> nodes;
    nodes.push_back({BookmarkNode::Url{std::string(profile_name), "about:blank", std::nullopt}});
    for (auto& node : settings.bookmarks) nodes.push_back(std::move(node));

    const auto now = std::to_string(favicons::engine_time_now());
    std::int64_t next_id = 100;
    json bar = json::array();
    for (const auto& node : nodes) bar.push_back(bookmark_json(node, next_id, now));
    json doc = {
        {"checksum", ""},
        {"roots",
         {{"bookmark_bar", root_folder("1", "Bookmarks bar", now, now, std::move(bar))},
          {"other", root_folder("2", "Other bookmarks", now, "0", json::array())},
          {"synced", root_folder("3", "Mobile bookmarks", now, "0", json::array())}}},
        {"version", 1},
    };
    TRY(paths::atomic_write(default_dir / "Bookmarks", dump(doc, 2)));
    TRY(show_bar_on_all_tabs(user_data_dir));

    std::vector<favicons::IconItem> items;
    collect_icons(nodes, items);
    if (auto seeded = favicons::seed(default_dir, app, items); !seeded)
        LOG_WARN(TARGET, "favicons not seeded: " + seeded.error().text());
    return {};
}

}  // namespace engine::shared
