#include "engine/shared.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "logging/log.hpp"
#include "base/paths.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace favicons = engine::favicons;
namespace shared = engine::shared;
using nlohmann::json;
using shared::BookmarkNode;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

class SharedTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_file_ = paths::app_data_dir().value() / "shared.json";
        fs::remove(settings_file_);
        app_ = testsupport::app_with_resources(resources_.path());
    }

    json apply(std::string_view name = "Main") {
        auto applied = shared::apply_to_profile(profile_.path(), name, *app_);
        EXPECT_TRUE(applied) << applied.error().text();
        return json::parse(read_file(profile_ / "Default/Bookmarks"));
    }

    fs::path settings_file_;
    TempDir resources_, profile_;
    std::optional<desktop::AppHandle> app_;
};

// "id name" of every node under the bar, in document order.
void walk(const json& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        out.push_back(n["id"].get<std::string>() + " " + n["name"].get<std::string>());
        if (n["type"] == "folder") walk(n["children"], out);
    }
}

std::vector<std::string> bar_of(const json& doc) {
    std::vector<std::string> out;
    walk(doc["roots"]["bookmark_bar"]["children"], out);
    return out;
}

// A shared file with `depth` folders, each inside the one before.
std::string nested_folders(std::size_t depth) {
    std::string text = R"({"version":6,"bookmarks":[)";
    for (std::size_t i = 0; i < depth; ++i) text += R"({"title":"f","children":[)";
    for (std::size_t i = 0; i < depth; ++i) text += "]}";
    return text + "]}";
}

}  // namespace

TEST_F(SharedTest, DefaultBarIsRebuiltWithIdsInPreOrder) {
    auto before = favicons::engine_time_now();
    write_file(profile_ / "Default/Bookmarks", R"({"roots":{"bookmark_bar":{"children":[{"name":"mine"}]}}})");
    auto doc = apply("Shop 1");
    auto after = favicons::engine_time_now();

    EXPECT_EQ(read_file(settings_file_), shared::default_text());
    EXPECT_EQ(bar_of(doc), (std::vector<std::string>{
                               "100 Shop 1", "101 Facebook", "102 Facebook", "103 Ads manager", "104 Billing",
                               "105 Notifications", "106 Account quality", "107 Tools", "108 CreepJS", "109 IP Info"}));
    const auto& bar = doc["roots"]["bookmark_bar"];
    EXPECT_EQ(bar["children"][0]["url"], "about:blank");
    EXPECT_FALSE(bar["children"][0].contains("date_modified"));
    auto now = bar["date_added"].get<std::string>();
    EXPECT_GE(std::stoll(now), before);
    EXPECT_LE(std::stoll(now), after);
    EXPECT_EQ(bar["children"][1]["date_modified"], now);
    EXPECT_EQ(bar["children"][1]["children"][4]["date_added"], now);

    EXPECT_EQ(doc["checksum"], "");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["roots"]["other"], (json{{"children", json::array()}, {"date_added", now}, {"date_modified", "0"},
                                           {"id", "2"}, {"name", "Other bookmarks"}, {"type", "folder"}}));
    EXPECT_EQ(doc["roots"]["synced"]["name"], "Mobile bookmarks");
    EXPECT_EQ(doc["roots"]["synced"]["id"], "3");
    EXPECT_EQ(read_file(profile_ / "Default/Bookmarks"), doc.dump(2));

    EXPECT_EQ(read_file(profile_ / "Default/Preferences"), "{\n  \"bookmark_bar\": {\n    \"show_on_all_tabs\": true\n  }\n}");
}

TEST_F(SharedTest, SharedFileIsReplacedOnlyWhenMissingOrOutdated) {
    struct Case {
        std::string_view file;
        bool replaced;
        std::vector<std::string> bar;
        bool warns;
        std::string_view why;
    };
    const std::vector<std::string> defaults = {"100 Main", "101 Facebook", "102 Facebook", "103 Ads manager",
                                               "104 Billing", "105 Notifications", "106 Account quality",
                                               "107 Tools", "108 CreepJS", "109 IP Info"};
    const auto deep = nested_folders(30000);
    const auto within_bound = nested_folders(60);
    std::vector<std::string> sixty_folders = {"100 Main"};
    for (int i = 0; i < 60; ++i) sixty_folders.push_back(std::to_string(101 + i) + " f");
    const Case cases[] = {
        {R"({"version":4,"bookmarks":[{"title":"Old","url":"https://old/"}]})", true, defaults, false, "older version"},
        {deep, false, defaults, true, "30,000 nested folders are refused, not followed"},
        {within_bound, false, sixty_folders, false, "60 nested folders are within the bound"},
        {R"({"bookmarks":[{"title":"Old","url":"https://old/"}]})", true, defaults, false, "no version counts as 0"},
        {R"({"version":6,"bookmarks":[{"title":"Mine","url":"HTTPS://Mine","icon":null},
            {"title":"F","url":"ignored","children":[{"title":"In","url":"https://in/"}]}]})",
         false, {"100 Main", "101 Mine", "102 F", "103 In"}, false, "newer file used; url+children is a folder"},
        {R"({"version":5,"bookmarks":[]})", false, {"100 Main"}, false, "empty list"},
        {R"({"version":5,"bookmarks":[{"title":"x"}]})", false, defaults, true, "node of neither form"},
        {R"({"version":5,"version":6})", false, defaults, true, "key given twice"},
        {R"({"version":-1})", false, defaults, true, "negative version"},
        {R"({"version":5.5})", false, defaults, true, "fractional version"},
        {"{\"version\": 5, \"bookmarks\": [", false, defaults, true, "typo in the user's file"},
        {"\xff\xfe", false, defaults, true, "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(settings_file_, c.file);
        logging::Capture logs;
        auto doc = apply();
        EXPECT_EQ(read_file(settings_file_), c.replaced ? shared::default_text() : c.file);
        EXPECT_EQ(bar_of(doc), c.bar);
        EXPECT_EQ(logs.matching("shared.json").size(), c.warns ? 1u : 0u);
    }
    write_file(settings_file_, R"({"version":6,"bookmarks":[{"title":"Mine","url":"HTTPS://Mine"}]})");
    EXPECT_EQ(apply()["roots"]["bookmark_bar"]["children"][1]["url"], "HTTPS://Mine");
}

TEST_F(SharedTest, ParseErrorsNameTheProblem) {
    auto bad_node = shared::parse_settings(R"({"bookmarks":[{"title":"only"}]})");
    ASSERT_FALSE(bad_node);
    EXPECT_EQ(bad_node.error(), AppError::json("data did not match any variant of untagged enum BookmarkNode"));
    EXPECT_EQ(shared::parse_settings("{}").value(), shared::SharedSettings{});
    EXPECT_EQ(shared::parse_settings(nested_folders(30000)).error(), AppError::json("shared.json is not valid JSON"));
    EXPECT_EQ(shared::default_settings().version, 5u);
}

TEST_F(SharedTest, PreferencesKeepTheirContent) {
    struct Case {
        std::string_view before;
        json after;
        std::string_view why;
    };
    const Case cases[] = {
        {R"({"zoom":{"level":2},"bookmark_bar":{"other":1,"show_on_all_tabs":false}})",
         {{"bookmark_bar", {{"other", 1}, {"show_on_all_tabs", true}}}, {"zoom", {{"level", 2}}}}, "merged"},
        {"[1,2]", {{"bookmark_bar", {{"show_on_all_tabs", true}}}}, "array replaced"},
        {"{nope", {{"bookmark_bar", {{"show_on_all_tabs", true}}}}, "broken replaced"},
        {R"({"bookmark_bar":"x","k":true})", {{"bookmark_bar", {{"show_on_all_tabs", true}}}, {"k", true}},
         "non-object member replaced"},
        {R"({"bookmark_bar":null})", {{"bookmark_bar", {{"show_on_all_tabs", true}}}}, "null member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(profile_ / "Default/Preferences", c.before);
        apply();
        EXPECT_EQ(read_file(profile_ / "Default/Preferences"), c.after.dump(2));
    }
}

TEST_F(SharedTest, UnreadablePreferencesFailWithoutReplacement) {
    fs::create_directories(profile_ / "Default/Preferences");
    auto applied = shared::apply_to_profile(profile_.path(), "Main", *app_);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(profile_ / "Default/Preferences"));
}

TEST(SharedIconsTest, LettersAndColoursComeFromTheTitle) {
    struct Case {
        std::string_view title;
        char letter;
        favicons::Rgb color;
    };
    const Case cases[] = {
        {"Ads manager", 'A', {0x42, 0x85, 0xF4}},
        {"2fa codes", '2', {0x5F, 0x63, 0x68}},
        {". .", '#', {0xA1, 0x42, 0xF4}},
        {"\xc3\xbc" "lk\xc3\xbc 7", 'L', {0xA1, 0x42, 0xF4}},
        {"\xc3\xbc\xc3\xbc 7", '7', {0x12, 0xB5, 0xCB}},
        {"", '#', {0xEA, 0x43, 0x35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<favicons::IconItem> items;
        shared::collect_icons({{BookmarkNode::Url{std::string(c.title), "https://x/", "x.png"}}}, items);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], (favicons::IconItem{"https://x/", c.letter, c.color, "x.png"}));
    }

    std::vector<favicons::IconItem> items;
    shared::collect_icons(shared::default_settings().bookmarks, items);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[5].page_url, "https://abrahamjuliot.github.io/creepjs/");
    EXPECT_EQ(items[6].icon, "ipinfo.png");
}
