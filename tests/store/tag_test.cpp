/*
 * Checks the tag operations of the store: creating, updating, listing and deleting tags, and the
 * JSON form of the records. Each test runs on the store supplied by StoreTest, creates its tags
 * through the helper and reads them back through the public lists. Raw SQL serves only where a
 * profile row, a link or a version has to be set or read directly.
 */
#include <gtest/gtest.h>

#include "base/fields.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"

using namespace testsupport;

namespace {

class Tags : public StoreTest {
protected:
    // A failed creation is recorded as a test failure and a default Tag is returned, so the caller
    // goes on without touching a missing value.
    store::tag::Tag create(std::string_view name, std::string_view color = "#fff") {
        auto tag = store.create_tag(name, color);
        EXPECT_OK(tag);
        return tag.value_or(store::tag::Tag{});
    }

    // Keeps the order list_tags() returns, which the tests compare as well as the names.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        auto tags = store.list_tags().value();
        for (const auto& t : tags) out.push_back(t.name);
        return out;
    }
};

}  // namespace

TEST_F(Tags, CreateTrimsAndNamesAreUniqueByteForByte) {
    auto tag = create("  Shop  ", " #ff0000 ");
    EXPECT_EQ(tag.name, "Shop");
    EXPECT_EQ(tag.color, "#ff0000");
    EXPECT_EQ(tag.version, 1);
    EXPECT_EQ(tag.created_at, tag.updated_at);
    EXPECT_EQ(tag.uuid.size(), 36u);

    struct Case { std::string_view name; bool accepted; std::string_view why; };
    const Case cases[] = {
        {"Shop", false, "same name"},
        {"\tShop ", false, "same name after trimming"},
        {"shop", true, "other letter case is another name"},
        {"Shop2", true, "another name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = store.create_tag(c.name, "#000");
        EXPECT_EQ(r.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(r.error().code(), ErrorCode::Db);
            // The text is SQLite's own constraint message, so the refusal comes from the unique
            // index on tag.name, with names compared after trimming.
            EXPECT_EQ(r.error().text(), "db: UNIQUE constraint failed: tag.name");
        }
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"Shop", "Shop2", "shop"}));
}

TEST_F(Tags, UpdateBumpsVersionAndRefusesTakenOrMissing) {
    auto a = create("a");
    auto b = create("b");

    auto renamed = store.update_tag(a.id, " a2 ", " #123456 ");
    ASSERT_OK(renamed);
    EXPECT_EQ(renamed->name, "a2");
    EXPECT_EQ(renamed->color, "#123456");
    EXPECT_EQ(renamed->version, 2);
    EXPECT_EQ(renamed->uuid, a.uuid);
    EXPECT_EQ(renamed->created_at, a.created_at);
    // Not strictly greater, because both writes can fall on the same clock reading.
    EXPECT_GE(renamed->updated_at, a.updated_at);

    auto taken = store.update_tag(a.id, "b", "#000");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().text(), "db: UNIQUE constraint failed: tag.name");
    EXPECT_EQ(names(), (std::vector<std::string>{"a2", "b"}));
    // The refused rename must leave the other tag unchanged in every field; b is at index 1
    // because a2 sorts before it.
    EXPECT_EQ(store.list_tags().value()[1], b);

    auto missing = store.update_tag(42, "x", "#000");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().text(), "tag 42 not found");
}

TEST_F(Tags, ListSortsByByteValue) {
    // Upper case letters have lower byte values than lower case ones, so Zulu comes before alpha.
    for (auto n : {"beta", "Zulu", "alpha", "Alpha"}) create(n);
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Zulu", "alpha", "beta"}));
}

TEST_F(Tags, DeleteRemovesLinksButNotProfileVersions) {
    auto keep = create("keep");
    auto gone = create("gone");
    // Version 4 is set by hand so that an unwanted bump to 5 would show. The link of profile 11,
    // which has no row, checks that links are removed by tag and not by way of existing profiles.
    exec("INSERT INTO profile (id, name, fingerprint_seed, created_at, updated_at, version) VALUES (10, 'p', 10000, 1, 1, 4);"
         "INSERT INTO profile_tag (profile_id, tag_id) VALUES (10, " + std::to_string(keep.id) + "), (10, " +
         std::to_string(gone.id) + "), (11, " + std::to_string(gone.id) + ");");

    ASSERT_TRUE(store.delete_tag(gone.id));
    auto links = store.list_profile_tags().value();
    EXPECT_EQ(links, (std::vector<store::tag::ProfileTagLink>{{10, keep.id}}));
    EXPECT_EQ(names(), std::vector<std::string>{"keep"});
    EXPECT_EQ(int_rows("SELECT version FROM profile WHERE id = 10"), std::vector<std::int64_t>{4});

    // Deleting an unknown id succeeds, whereas update_tag reports it as not found.
    EXPECT_TRUE(store.delete_tag(999));
}

// Compares the dumped text, not parsed values, so a change in field order, an added field or extra
// spacing fails the test.
TEST_F(Tags, JsonFormsKeepFieldOrder) {
    auto tag = create("t", "#abc");
    auto status = store.list_statuses().value().front();
    struct Case { std::string json; std::string expected; };
    const Case cases[] = {
        {base::record_json(tag).dump(), "{\"id\":" + std::to_string(tag.id) + ",\"uuid\":\"" + tag.uuid +
                                   "\",\"version\":1,\"name\":\"t\",\"color\":\"#abc\",\"created_at\":" +
                                   std::to_string(tag.created_at) + ",\"updated_at\":" + std::to_string(tag.updated_at) + "}"},
        {base::record_json(status).dump(),
         R"({"id":1,"uuid":"00000000-0000-7000-8000-000000000001","version":1,"name":"New","color":"#64748b","position":0,"created_at":0,"updated_at":0})"},
        {base::record_json(store::tag::ProfileTagLink{3, 4}).dump(), R"({"profile_id":3,"tag_id":4})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}
