// The profile editing commands through the invoke handler, on a real encrypted store.

#include <gtest/gtest.h>

#include <string>

#include "support/invoke_support.hpp"

using namespace testsupport;
using nlohmann::ordered_json;

namespace {

class ProfileCommands : public ::testing::Test {
protected:
    // Built anew for each test, so no profile carries over from one test to the next.
    CommandApp c;

    // The extra text is pasted behind the name inside the input object, so it must be empty or
    // start with a comma. The name is not escaped and must not contain quotes or backslashes.
    std::int64_t create(std::string_view name, std::string_view extra = "") {
        auto p = c.ok("profile_create", R"({"input": {"name": ")" + std::string(name) + "\"" + std::string(extra) + "}}");
        return p["id"].get<std::int64_t>();
    }
    // Reads from the store directly, past the command layer, so a test checks what was stored and
    // not only what was answered.
    store::profile::Profile get(std::int64_t id) { return c.store.get(id).value(); }
};

// The rest follows the same comma rule: 404 with a count of 2 becomes {"id": 404, "count": 2}.
std::string with_id(std::int64_t id, std::string_view rest = "") {
    return "{\"id\": " + std::to_string(id) + std::string(rest) + "}";
}

}  // namespace

TEST_F(ProfileCommands, EachFailureNamesTheMissingProfile) {
    struct Case { std::string_view command; std::string args; std::string_view why; };
    // The store is empty, so no id exists. The proxy id 1 is unknown as well, but the error has to
    // name the profile.
    const Case cases[] = {
        {"profile_update", with_id(404, R"(, "input": {"name": "x"})"), "update"},
        {"profile_set_notes", with_id(404, R"(, "notes": "x")"), "notes"},
        {"profile_set_proxy", with_id(404, R"(, "proxyId": 1)"), "proxy"},
        {"profile_set_mcp_enabled", with_id(404, R"(, "enabled": true)"), "agent switch"},
        {"profile_clone", with_id(404, R"(, "count": 2)"), "clone source"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.error(k.command, k.args), api_error("not_found", "profile 404 not found"));
    }
    EXPECT_EQ(c.ok("profiles_list"), ordered_json::array()) << "no failure created a profile";
}

TEST_F(ProfileCommands, CreateUpdateAndList) {
    EXPECT_EQ(c.ok("profiles_list"), ordered_json::array());
    auto tag = c.ok("tag_create", R"({"name": "t", "color": "#000"})")["id"].get<std::int64_t>();
    // The seed and the tag are set here so that the update below has one value to keep and one to
    // remove.
    auto a = create("a", R"(, "fingerprint_seed": 12345, "tag_ids": [)" + std::to_string(tag) + "]");
    auto b = create("b");
    // Each listed id gets its index as its position: the first call puts a at 0 and b at 1, the
    // second moves b to 0 and leaves a where it is.
    ASSERT_TRUE(c.store.reorder({a, b}));
    ASSERT_TRUE(c.store.reorder({b}));  // both at position 0 now

    auto list = c.ok("profiles_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], std::max(a, b)) << "equal positions: the higher id first";
    EXPECT_EQ(get(a).fingerprint_seed, 12345);
    EXPECT_EQ(c.ok("profile_tags_all").size(), 1u);

    auto updated = c.ok("profile_update", with_id(a, R"(, "input": {"name": "a2", "tag_ids": []})"));
    EXPECT_EQ(updated["name"], "a2");
    // A new profile has version 1 and the update adds one. The two reorders in between did not
    // count.
    EXPECT_EQ(updated["version"], 2);
    EXPECT_EQ(updated["fingerprint_seed"], 12345) << "an absent seed keeps the stored one";
    EXPECT_EQ(c.ok("profile_tags_all"), ordered_json::array()) << "tag_ids is the complete set";
}

TEST_F(ProfileCommands, InlineEditsAndDisplayCaches) {
    auto id = create("p");
    struct Case { std::string_view command; std::string rest; std::optional<std::string> notes; int version_step; std::string_view why; };
    // The cases run in order on one profile, so each builds on the one before: the x stored by the
    // third case is still expected in the four that follow.
    const Case cases[] = {
        {"profile_set_notes", R"(, "notes": " a ")", " a ", 1, "stored exactly as sent"},
        {"profile_set_notes", R"(, "notes": "   ")", std::nullopt, 1, "only white space clears"},
        {"profile_set_notes", R"(, "notes": "x")", "x", 1, "a user edit each time"},
        {"profile_set_geo_timezone", R"(, "timezone": "Europe/Paris")", "x", 0, "a display cache is no edit"},
        {"profile_set_languages", R"(, "languages": "fr-FR,fr")", "x", 0, "neither is the languages cache"},
        {"profile_set_proxy", R"(, "proxyId": 777)", "x", 1, "a proxy id is stored without a lookup"},
        {"profile_set_proxy", "", "x", 1, "absent clears it"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // Read again before each call, because the expected step is relative to what the earlier
        // cases left. Over all seven cases the steps add up to 5.
        auto before = get(id).version;
        EXPECT_EQ(c.ok(k.command, with_id(id, k.rest)), nullptr);
        EXPECT_EQ(get(id).notes, k.notes);
        EXPECT_EQ(get(id).version, before + k.version_step);
    }
    // The two caches keep their text through the later proxy edits, while the proxy id 777 is gone
    // because the last case left the key out.
    EXPECT_EQ(get(id).geo_timezone, "Europe/Paris");
    EXPECT_EQ(get(id).languages, "fr-FR,fr");
    EXPECT_EQ(get(id).proxy_id, std::nullopt);

    for (auto command : {"profile_set_geo_timezone", "profile_set_languages"}) {
        SCOPED_TRACE(command);
        // The two commands take their text under different keys. With the wrong key the call would
        // not test the unknown id.
        auto key = std::string(command) == "profile_set_languages" ? "languages" : "timezone";
        EXPECT_EQ(c.ok(command, with_id(999, ", \"" + std::string(key) + "\": \"x\"")), nullptr)
            << "an id without a profile succeeds and writes nothing";
    }
    // Still only the profile created at the top: the calls for id 999 did not add one.
    EXPECT_EQ(c.ok("profiles_list").size(), 1u);
}

TEST_F(ProfileCommands, AgentSwitchAnswersTheProfileReadBack) {
    // Stored with an account token, so that the test can show what switching off leaves alone.
    auto id = create("p", R"(, "account_token": "tok")");
    auto on = c.ok("profile_set_mcp_enabled", with_id(id, R"(, "enabled": true)"));
    EXPECT_EQ(on["mcp_enabled"], true);
    // Turning the switch counts as an edit, unlike the display caches, and takes the version from
    // 1 to 2.
    EXPECT_EQ(on["version"], 2);
    auto off = c.ok("profile_set_mcp_enabled", with_id(id, R"(, "enabled": false)"));
    EXPECT_EQ(off["mcp_enabled"], false);
    EXPECT_EQ(off["account_token"], "tok") << "the token stays stored";
}

TEST_F(ProfileCommands, CloneCountsAreClamped) {
    auto id = create("src");
    struct Case { std::int64_t count; std::vector<std::string> names; std::size_t made; std::string_view why; };
    // The count is held between 1 and 100: -5 and 0 become 1, 3 stays 3 and 1000 becomes 100.
    // Numbering starts afresh with each call, so src copy is expected again although earlier cases
    // have already made copies of that name.
    const Case cases[] = {
        {0, {"src copy"}, 1, "0 makes one copy"},
        {-5, {"src copy"}, 1, "a negative count makes one copy"},
        {3, {"src copy", "src copy 2", "src copy 3"}, 3, "numbered from the second copy"},
        {1000, {}, 100, "more than 100 makes 100"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        auto copies = c.ok("profile_clone", with_id(id, ", \"count\": " + std::to_string(k.count)));
        ASSERT_EQ(copies.size(), k.made);
        // Only the listed names are compared. The case of 1000 lists none, so just its size is
        // checked.
        for (std::size_t i = 0; i < k.names.size(); ++i) EXPECT_EQ(copies[i]["name"], k.names[i]);
    }
}

TEST_F(ProfileCommands, ReorderSetsListedPositionsOnly) {
    auto a = create("a");
    auto b = create("b");
    auto other = create("other");
    // Noted before the call, since a profile missing from the list has to keep whatever position
    // it got on creation.
    auto before = get(other).position;
    // The list is b, an unknown id, a. The unknown id still uses up index 1, so a lands on 2 and
    // the gap is not closed.
    EXPECT_EQ(c.ok("profiles_reorder", "{\"ids\": [" + std::to_string(b) + ", 4040, " + std::to_string(a) + "]}"),
              nullptr);
    EXPECT_EQ(get(b).position, 0);
    EXPECT_EQ(get(a).position, 2) << "the index in the list, an unknown id skipped";
    EXPECT_EQ(get(other).position, before);
    EXPECT_EQ(get(a).version, 1) << "the manual order is no edit";
    // An empty list is valid input and gets the same null answer.
    EXPECT_EQ(c.ok("profiles_reorder", R"({"ids": []})"), nullptr);
}
