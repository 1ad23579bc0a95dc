// A prepared profile on the real engine: the engine must accept the files we
// write before a launch, and its own "Local State" must feed the downgrade guard.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/process.hpp"
#include "engine/binary.hpp"
#include "engine/downgrade.hpp"
#include "engine/extension.hpp"
#include "engine/shared.hpp"
#include "sql/db.hpp"
#include "support/app.hpp"
#include "support/chromium.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_file;
using testsupport::TempDir;

namespace {

std::optional<std::string> http_get(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return std::nullopt;
    return body;
}

// The DevTools port the engine chose, once it wrote it.
std::optional<int> devtools_port(const fs::path& user_data) {
    auto file = user_data / "DevToolsActivePort";
    if (!fs::exists(file)) return std::nullopt;
    auto text = read_file(file);
    auto line = text.substr(0, text.find('\n'));
    if (line.empty()) return std::nullopt;
    return std::stoi(line);
}

// Waits until every id has a target of its own; the ids that showed up.
std::set<std::string> extension_targets(const fs::path& user_data, const std::vector<std::string>& ids) {
    std::set<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && seen.size() < ids.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto port = devtools_port(user_data);
        if (!port) continue;
        auto body = http_get("http://127.0.0.1:" + std::to_string(*port) + "/json/list");
        if (!body) continue;
        auto targets = json::parse(*body, nullptr, false);
        if (!targets.is_array()) continue;
        for (const auto& t : targets)
            for (const auto& id : ids)
                if (t.value("url", "").starts_with("chrome-extension://" + id + "/")) seen.insert(id);
    }
    return seen;
}

std::vector<std::string> bar_titles(const json& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) {
        out.push_back(n.value("name", ""));
        if (n.value("type", "") == "folder")
            for (auto& child : bar_titles(n["children"])) out.push_back(child);
    }
    return out;
}

}  // namespace

TEST(ProfileEngineTest, EngineAcceptsThePreparedProfile) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "no engine here";

    TempDir profile_dir;
    auto user_data = profile_dir / "profile";
    auto app = testsupport::app_with_resources(fs::path(TEST_SOURCE_DIR).parent_path());

    auto applied = engine::shared::apply_to_profile(user_data, "Real Profile", app);
    ASSERT_TRUE(applied) << applied.error().text();

    namespace ext = engine::extension;
    auto ads = ext::resolve_ext_dist(app);
    ASSERT_TRUE(ads) << ads.error().text();
    auto staged = ext::stage_for_profile(profile_dir.path(), *ads, {1, "Real Profile", "http://127.0.0.1:1", "00", {}, false});
    ASSERT_TRUE(staged) << staged.error().text();
    auto tools = ext::resolve_nimba_tools_dist(app);
    ASSERT_TRUE(tools) << tools.error().text();
    std::vector<std::string> dirs = {fs::canonical(*staged).string(), fs::canonical(*tools).string()};
    std::vector<std::string> ids = {ext::unpacked_extension_id(dirs[0]), ext::unpacked_extension_id(dirs[1])};
    ASSERT_TRUE(ext::pin_in_profile(user_data, ids));

    auto child = desktop::Child::spawn(testsupport::chromium_wrapper(), {"--user-data-dir=" + user_data.string(), "--remote-debugging-port=0",
                                                  "--load-extension=" + dirs[0] + "," + dirs[1], "about:blank"},
                                       desktop::SpawnOptions::discard_output());
    ASSERT_TRUE(child) << child.error().text();
    auto seen = extension_targets(user_data, ids);
    // A clean shutdown, so the engine writes back what it keeps.
    ::kill(child->pid(), SIGTERM);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(seen, std::set<std::string>(ids.begin(), ids.end()));

    auto bookmarks = json::parse(read_file(user_data / "Default/Bookmarks"));
    auto titles = bar_titles(bookmarks["roots"]["bookmark_bar"]["children"]);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Real Profile");
    EXPECT_EQ(titles.size(), 10u);

    auto db = sql::Connection::open(user_data / "Default/Favicons");
    ASSERT_TRUE(db);
    for (auto page : {"about:blank", "https://www.facebook.com/", "https://ipinfo.io/what-is-my-ip"}) {
        SCOPED_TRACE(page);
        auto bitmaps = db->query_value<std::int64_t>(
            "SELECT COUNT(*) FROM icon_mapping m JOIN favicon_bitmaps b ON b.icon_id = m.icon_id WHERE m.page_url = ?",
            std::string(page));
        ASSERT_TRUE(bitmaps);
        EXPECT_GE(bitmaps->value_or(0), 1);
    }

    auto prefs = json::parse(read_file(user_data / "Default/Preferences"));
    EXPECT_EQ(prefs["bookmark_bar"]["show_on_all_tabs"], true);
    EXPECT_EQ(prefs["extensions"]["pinned_extensions"], json(ids));
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(prefs["extensions"]["settings"][ids[i]]["path"], dirs[i]) << "the engine derived another id";

    auto local_state = json::parse(read_file(user_data / "Local State"));
    auto stats = local_state["user_experience_metrics"]["stability"]["stats_version"].get<std::string>();
    ASSERT_TRUE(fs::exists(user_data / "Default/Web Data"));
    // An older engine, its version read from its version folder as a launch does.
    auto older = engine::binary::version_from_path(
        engine::binary::Backend::Cloak, profile_dir / "cache/chromium-100.0.4896.60/Chromium.app/Contents/MacOS/Chromium");
    ASSERT_EQ(older, "100.0.4896.60");
    auto report = engine::downgrade::guard(user_data, *older);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->from_version, stats);
    EXPECT_EQ(report->to_major, 100u);
    EXPECT_EQ(engine::downgrade::guard(user_data, stats), std::nullopt) << "the same engine again is no downgrade";
    EXPECT_EQ(report->moved, (std::vector<std::string>{"Web Data", "Account Web Data"}));
    auto tag = stats.substr(0, stats.find('-'));
    EXPECT_TRUE(fs::exists(user_data / ("Default/Web Data.too-new-" + tag)));
    EXPECT_FALSE(fs::exists(user_data / "Default/Web Data"));
}
