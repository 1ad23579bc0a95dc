// The tag and workflow-status commands through the invoke handler, on a real encrypted store.

#include <gtest/gtest.h>

#include <string>

#include "support/invoke_support.hpp"

using namespace testsupport;
using nlohmann::ordered_json;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with a CommandApp of its own. The
// helpers create what a test needs through the commands themselves and hand back the new id. They
// paste the name into the JSON text unescaped, so it must hold no quote or backslash.
class TagCommands : public ::testing::Test {
protected:
    CommandApp c;

    std::int64_t tag(std::string_view name) {
        return c.ok("tag_create", R"({"name": ")" + std::string(name) + R"(", "color": "#fff"})")["id"].get<std::int64_t>();
    }
    std::int64_t profile(std::string_view name) {
        return c.ok("profile_create", R"({"input": {"name": ")" + std::string(name) + R"("}})")["id"].get<std::int64_t>();
    }
    // Read from the store directly, so a version can be compared before and after a command
    // without a further command in between.
    std::int64_t version(std::int64_t id) { return c.store.get(id).value().version; }
};

// Writes ids as a JSON array. The text is longer than its opening bracket only once an id is in
// it, so the first id gets no comma: {1, 2} gives "[1,2]" and {} gives "[]".
std::string list(std::initializer_list<std::int64_t> ids) {
    std::string out = "[";
    for (auto id : ids) out += (out.size() > 1 ? "," : "") + std::to_string(id);
    return out + "]";
}

}  // namespace

TEST_F(TagCommands, FailuresAndTheirCodes) {
    tag("Shop");
    struct Case { std::string_view command; std::string_view args; ordered_json reply; std::string_view why; };
    const Case cases[] = {
        {"tag_create", R"({"name": "  ", "color": "#000"})", api_error("internal", "tag name is empty"), "two spaces"},
        {"tag_create", "{\"name\": \"\\u3000\\t\", \"color\": \"#000\"}", api_error("internal", "tag name is empty"),
         "Unicode white space"},
        {"tag_create", R"({"name": " Shop ", "color": "#000"})",
         api_error("db", "db: UNIQUE constraint failed: tag.name"), "the name of an existing tag after trimming"},
        {"tag_update", R"({"id": 999, "name": "x", "color": "#000"})", api_error("not_found", "tag 999 not found"),
         "an id without a tag"},
        {"tag_update", R"({"id": 999, "name": "", "color": "#000"})", api_error("internal", "tag name is empty"),
         "the name is checked first"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // The whole reply is compared, so a changed message fails here as well as a changed code.
        EXPECT_EQ(c.error(k.command, k.args), k.reply);
    }
    EXPECT_EQ(c.ok("tags_list").size(), 1u) << "no second tag stored";
}

TEST_F(TagCommands, CreateUpdateDeleteAndList) {
    auto t = c.ok("tag_create", R"({"name": "  word  ", "color": " #ff0000 "})");
    EXPECT_EQ(t["name"], "word");
    EXPECT_EQ(t["color"], "#ff0000");
    auto b = tag("B");
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& x : c.ok("tags_list")) out.push_back(x["name"]);
        return out;
    };
    // "word" was created first, so this order comes from the name and not from the order of
    // creation.
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "word"})) << "byte order of the name";

    auto renamed = c.ok("tag_update", "{\"id\": " + t["id"].dump() + R"(, "name": " A ", "color": "#1"})");
    EXPECT_EQ(renamed["name"], "A");
    EXPECT_EQ(renamed["version"], 2);

    auto p = profile("p");
    EXPECT_EQ(c.ok("profiles_add_tags", "{\"ids\": " + list({p}) + ", \"tagIds\": " + list({b}) + "}"), nullptr);
    // Taken after the tagging, because adding a tag raises the profile's version itself; an
    // earlier reading would make the comparison after the delete fail.
    auto before = version(p);
    EXPECT_EQ(c.ok("tag_delete", "{\"id\": " + std::to_string(b) + "}"), nullptr);
    // No command unlinked the profile: the link went with its tag.
    EXPECT_EQ(c.ok("profile_tags_all"), ordered_json::array());
    EXPECT_EQ(version(p), before) << "deleting a tag is no edit of its profiles";
    EXPECT_EQ(c.ok("tag_delete", R"({"id": 12345})"), nullptr) << "an id without a tag succeeds";
}

TEST_F(TagCommands, BulkTaggingBumpsEveryListedProfile) {
    auto p = profile("p");
    auto q = profile("q");
    auto t = tag("t");
    auto both = list({p, q});
    struct Case { std::string_view command; std::string args; int bump; std::size_t links; std::string_view why; };
    // The rows run in order on one store, and each starts from the links the row before it left.
    // The links column is the total in the store, not the row's change: 0, 0, 2, 2, 1, 1.
    const Case cases[] = {
        {"profiles_add_tags", "{\"ids\": " + both + ", \"tagIds\": []}", 0, 0, "no tags: nothing happens"},
        {"profiles_add_tags", "{\"ids\": [], \"tagIds\": " + list({t}) + "}", 0, 0, "no profiles: nothing happens"},
        {"profiles_add_tags", "{\"ids\": " + both + ", \"tagIds\": " + list({t}) + "}", 1, 2, "links every pair"},
        {"profiles_add_tags", "{\"ids\": " + both + ", \"tagIds\": " + list({t}) + "}", 1, 2,
         "repeating adds no link but is an edit again"},
        {"profiles_remove_tags", "{\"ids\": " + list({p}) + ", \"tagIds\": " + list({t}) + "}", 1, 1, "removes p's"},
        {"profiles_remove_tags", "{\"ids\": " + list({p}) + ", \"tagIds\": " + list({t}) + "}", 1, 1,
         "an edit even when no link was removed"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // Read again for each row, so bump is what that one command adds.
        auto before = version(p);
        EXPECT_EQ(c.ok(k.command, k.args), nullptr);
        EXPECT_EQ(version(p), before + k.bump);
        EXPECT_EQ(c.ok("profile_tags_all").size(), k.links);
    }
    // Only q's link is left, since the last rows took p's away. Comparing the dumped text fixes
    // the order of the keys too.
    auto link = c.ok("profile_tags_all")[0];
    EXPECT_EQ(link.dump(), "{\"profile_id\":" + std::to_string(q) + ",\"tag_id\":" + std::to_string(t) + "}");
}

TEST_F(TagCommands, WorkflowStatuses) {
    std::vector<std::string> names;
    // The test creates no status, so these are in the store from the start; they are collected as
    // they come, which makes their order part of the check.
    for (const auto& s : c.ok("statuses_list")) names.push_back(s["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"New", "Warming", "Active", "Ready", "Banned"}));

    auto p = profile("p");
    auto before = version(p);
    // No profile 999 exists. The call succeeds all the same and still changes p.
    EXPECT_EQ(c.ok("profiles_set_status", "{\"ids\": " + list({p, 999}) + ", \"statusId\": 3}"), nullptr);
    EXPECT_EQ(c.store.get(p).value().status_id, 3);
    EXPECT_EQ(version(p), before + 1);
    EXPECT_EQ(c.ok("profiles_set_status", "{\"ids\": " + list({p}) + ", \"statusId\": null}"), nullptr);
    EXPECT_EQ(c.store.get(p).value().status_id, std::nullopt);
    EXPECT_EQ(c.ok("profiles_set_status", R"({"ids": [], "statusId": 2})"), nullptr);
    // Two edits in all: setting status 3 and clearing it with null.
    EXPECT_EQ(version(p), before + 2) << "an empty list changes nothing";
}
