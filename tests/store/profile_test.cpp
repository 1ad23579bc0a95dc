/*
 * Exercises profile rows in the store from creation through listing, cloning, editing and
 * deletion, together with their tag links. Three things run through the tests. Position decides
 * the list order, and new rows go on top. The version rises with user edits but not with
 * reordering or cached launch values. The MCP switch follows the account token. The tests rely on
 * an empty store at the start, and several carry state from one step to the next, so the order of
 * steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/fields.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"

using namespace testsupport;
using store::profile::Profile;
using store::profile::ProfileInput;

namespace {

ProfileInput named(std::string name) {
    ProfileInput in;
    in.name = std::move(name);
    return in;
}

// Shortcuts over the store fixture. The helpers return values, so they cannot use the fatal ASSERT
// macros, which need a void function; on failure they report it and hand back a default Profile.
class Profiles : public StoreTest {
protected:
    Profile create(ProfileInput in) {
        auto p = store.create(std::move(in));
        EXPECT_OK(p);
        return p.value_or(Profile{});
    }
    Profile create(std::string name) { return create(named(std::move(name))); }

    Profile get(std::int64_t id) {
        auto p = store.get(id);
        EXPECT_OK(p);
        return p.value_or(Profile{});
    }

    // "name@position" in list order.
    std::vector<std::string> order() {
        // Joining name and position lets one vector comparison check the order and the stored
        // numbers together.
        std::vector<std::string> out;
        auto all = store.list().value();
        for (const auto& p : all) out.push_back(p.name + "@" + std::to_string(p.position));
        return out;
    }

    // A set makes the comparison independent of the order in which the store returns the links.
    std::set<std::pair<std::int64_t, std::int64_t>> links() {
        std::set<std::pair<std::int64_t, std::int64_t>> out;
        auto all = store.list_profile_tags().value();
        for (const auto& l : all) out.emplace(l.profile_id, l.tag_id);
        return out;
    }
};

}  // namespace

TEST_F(Profiles, CreateNormalizesInputAndGoesOnTop) {
    // Each text field here shows a different rule: the name is trimmed, blank notes and an empty
    // timezone become absent, and a login with other characters keeps its outer spaces.
    auto in = named("  Shop  ");
    in.notes = "   ";
    in.account_login = " a ";
    in.timezone = "";
    in.account_token = "tok";
    // Tag 2 is given twice, which must not make the creation fail.
    in.tag_ids = {2, 2, 3};
    auto p = create(in);
    EXPECT_EQ(p.name, "Shop");
    EXPECT_EQ(p.notes, std::nullopt);
    EXPECT_EQ(p.account_login, " a ");
    EXPECT_EQ(p.timezone, std::nullopt);
    // The switch was never set in the input; the presence of a token turned it on. The profile
    // without a token further down gets it off.
    EXPECT_TRUE(p.mcp_enabled);
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.position, 0);
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_EQ(p.uuid.size(), 36u);
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{p.id, 2}, {p.id, 3}}));

    struct Case { std::optional<std::int64_t> given; std::int64_t stored; };
    // Seeds are clamped to 10000 through 99999 and not refused: 5 and -1 become 10000, and 123456
    // becomes 99999. Both limits themselves are kept.
    const Case seeds[] = {{5, 10000}, {-1, 10000}, {123456, 99999}, {54321, 54321}, {10000, 10000}, {99999, 99999}};
    for (const auto& c : seeds) {
        SCOPED_TRACE(*c.given);
        auto s = named("seed");
        s.fingerprint_seed = c.given;
        EXPECT_EQ(create(s).fingerprint_seed, c.stored);
    }
    // Without a given seed the store picks one, so only the range can be checked; twenty draws
    // give a stray value some chance to show.
    for (int i = 0; i < 20; ++i) {
        auto seed = create("random").fingerprint_seed;
        EXPECT_GE(seed, 10000);
        EXPECT_LE(seed, 99999);
    }
    auto without_token = create("plain");
    EXPECT_FALSE(without_token.mcp_enabled);
    EXPECT_EQ(order().front(), "plain@0");
}

TEST_F(Profiles, ListOrderAndPositions) {
    create("a");
    create("b");
    create("c");
    // Each creation takes position 0 and moves the existing rows down by one, so the first one
    // created ends last.
    EXPECT_EQ(order(), (std::vector<std::string>{"c@0", "b@1", "a@2"}));
    create("d");
    EXPECT_EQ(order(), (std::vector<std::string>{"d@0", "c@1", "b@2", "a@3"}));

    // Equal positions: the newer row first.
    exec("UPDATE profile SET position = 7");
    EXPECT_EQ(order(), (std::vector<std::string>{"d@7", "c@7", "b@7", "a@7"}));

    auto ids = store.list().value();
    // The list is d, c, b, a at this point, so index 3 is a and index 1 is c.
    auto a = ids[3].id, c = ids[1].id;
    ASSERT_TRUE(store.reorder({a, c, 9999}));
    // The listed ids get positions 0 and 1 in the order given. The unknown 9999 is skipped without
    // an error, and d and b keep their 7, again with the newer one first.
    EXPECT_EQ(order(), (std::vector<std::string>{"a@0", "c@1", "d@7", "b@7"}));
    // Moving a row in the list is not an edit of the profile, so its version stays at 1.
    EXPECT_EQ(get(a).version, 1);
    ASSERT_TRUE(store.reorder({}));
}

TEST_F(Profiles, CreateManyIsOneBatchOnTop) {
    create("old1");
    create("old0");
    // An empty batch succeeds with an empty list of ids.
    auto none = store.create_many({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto second = named("n1");
    second.tag_ids = {4, 4};
    auto ids = store.create_many({named("n0"), second, named("n2")});
    ASSERT_OK(ids);
    ASSERT_EQ(ids->size(), 3u);
    // A batch keeps its own order, so n0 is on top, whereas single creations would put n2 there.
    // The old rows move down by the batch's size: old0 from 0 to 3, old1 from 1 to 4.
    EXPECT_EQ(order(), (std::vector<std::string>{"n0@0", "n1@1", "n2@2", "old0@3", "old1@4"}));
    auto first = get((*ids)[0]);
    // The rows of one batch share a single creation time.
    for (auto id : *ids) EXPECT_EQ(get(id).created_at, first.created_at);
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{(*ids)[1], 4}}));

    // A failing third insert leaves the table as it was.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON profile WHEN NEW.name = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    auto before = store.list().value();
    auto failed = store.create_many({named("x"), named("y"), named("boom"), named("z")});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::Db);
    // x and y come before the refused row, so they must be undone. Comparing whole profiles also
    // proves that the older rows' positions were not left shifted.
    EXPECT_EQ(store.list().value(), before);
}

// The lookup goes a statement per few hundred UUIDs: every row is found
// whichever statement its UUID falls in, and nothing else is.
TEST_F(Profiles, IdsOfUuidsAnswerTheCommittedRowsOnly) {
    // The number fills the last twelve hex digits with leading zeros, so 499 ends in 0000000001f3
    // and the texts sort in number order. The result is 36 characters, which fits the buffer with
    // its terminator.
    const auto uuid = [](std::size_t n) {
        char text[40];
        std::snprintf(text, sizeof text, "01890000-0000-7000-8000-%012zx", n);
        return std::string(text);
    };
    // The numbers sit on both sides of multiples of 500, where a lookup done in portions could
    // lose or repeat a row.
    const std::vector<std::size_t> committed = {0, 499, 500, 1000, 1500, 1600};
    std::vector<ProfileInput> inputs;
    std::vector<std::string> uuids;
    for (auto n : committed) {
        inputs.push_back(named("row " + std::to_string(n)));
        uuids.push_back(uuid(n));
    }
    // The second argument gives each input its UUID by index, and the ids come back in the same
    // order; the map below depends on both.
    const auto ids = store.create_many(inputs, uuids).value();
    std::map<std::string, std::int64_t> all;
    for (std::size_t i = 0; i < committed.size(); ++i) all.emplace(uuid(committed[i]), ids[i]);
    const auto asked = [&](std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t n = 0; n < count; ++n) out.push_back(uuid(n));
        return out;
    };
    // Builds the expected answer from row numbers. at() throws if a case names a number that was
    // never committed, so a mistake in the table cannot pass as an absent row.
    const auto only = [&](std::initializer_list<std::size_t> rows) {
        std::map<std::string, std::int64_t> out;
        for (auto n : rows) out.emplace(uuid(n), all.at(uuid(n)));
        return out;
    };
    struct Case {
        std::vector<std::string> uuids;
        std::map<std::string, std::int64_t> ids;
        std::string why;
    };
    // asked(n) stops at n - 1: asked(1000) reaches 999 and must not return row 1000, while
    // asked(1501) just reaches row 1500. UUIDs without a row are left out of the answer and are no
    // error, and asking twice gives one entry.
    const Case cases[] = {
        {{}, {}, "none asked"},
        {{uuid(7), "not a uuid", "' OR 1=1 --"}, {}, "none committed, texts that are no UUID included"},
        {asked(1501), only({0, 499, 500, 1000, 1500}), "full statements and the first of a short one"},
        {asked(1000), only({0, 499, 500}), "two full statements, rows at the ends of the first and the start of the second"},
        {{uuid(1600), uuid(0), uuid(1600), uuid(2)}, only({0, 1600}), "out of order and asked twice"},
        {{uuid(1601), "01890000-0000-7000-7fff-ffffffffffff", uuid(1500)}, only({1500}),
         "beside the lowest and the highest row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto found = store.ids_of_uuids(c.uuids);
        ASSERT_OK(found);
        EXPECT_EQ(*found, c.ids);
    }
}

// Asked more UUIDs than there are rows, the store matches its rows in memory:
// each case answers the same with enough UUIDs added to take that way, ends of
// the store's range and of the range asked included.
TEST_F(Profiles, IdsOfUuidsAnswerTheSameWhenTheyOutnumberTheRows) {
    const auto uuid = [](std::size_t n) {
        char text[40];
        std::snprintf(text, sizeof text, "01890000-0000-7000-8000-%012zx", n);
        return std::string(text);
    };
    // Rows at every third number: the two between each pair have none.
    constexpr std::size_t ROWS = 1200;
    // With 1200 rows this is 3 * 1199 = 3597, the number of the last row.
    constexpr std::size_t HIGHEST = 3 * (ROWS - 1);
    std::vector<ProfileInput> inputs;
    std::vector<std::string> uuids;
    for (std::size_t n = 0; n < ROWS; ++n) {
        inputs.push_back(named("row " + std::to_string(n)));
        uuids.push_back(uuid(3 * n));
    }
    const auto ids = store.create_many(inputs, uuids).value();
    std::vector<std::string> first_thousand;
    // The bound is inclusive, so 1001 UUIDs are asked. That is still fewer than the 1200 rows; a
    // longer list would outnumber them before the extra texts are added.
    for (std::size_t n = 0; n <= 1000; ++n) first_thousand.push_back(uuid(n));
    std::vector<std::size_t> every_third;
    for (std::size_t n = 0; n <= 1000; n += 3) every_third.push_back(n);
    struct Case {
        std::vector<std::string> uuids;
        std::vector<std::size_t> rows;
        std::string why;
    };
    const Case cases[] = {
        {{}, {}, "none asked"},
        {{uuid(0), uuid(HIGHEST)}, {0, HIGHEST}, "the lowest and the highest row"},
        {{uuid(HIGHEST + 1), "01890000-0000-7000-7fff-ffffffffffff", "not a uuid", "' OR 1=1 --"}, {},
         "beside the store's range, texts that are no UUID included"},
        {{uuid(300), uuid(600)}, {300, 600}, "rows at both ends of the range asked"},
        {{uuid(601), uuid(299), uuid(302)}, {}, "absent ones beside rows"},
        {{uuid(9), uuid(3), uuid(9), uuid(4)}, {3, 9}, "out of order and asked twice"},
        {first_thousand, every_third, "the rows among a thousand asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::map<std::string, std::int64_t> expected;
        // Row numbers are three times the input index, so number 300 belongs to ids[100].
        for (auto n : c.rows) expected.emplace(uuid(n), ids[n / 3]);
        EXPECT_EQ(store.ids_of_uuids(c.uuids).value(), expected);
        // Texts that sort right after the first row asked (or the lowest row):
        // more than the rows, and without a row, inside the range asked.
        auto outnumbering = c.uuids;
        // A case that expects no rows anchors its extra texts at the lowest row. That row was not
        // asked for, so a match on the beginning of a text would wrongly return it.
        const auto after = uuid(c.rows.empty() ? 0 : std::ranges::min(c.rows));
        // The inclusive bound adds 1201 texts, one more than the rows, so even the case that asks
        // for nothing outnumbers them. Each text is a UUID with a tail, which sorts after that
        // UUID and before the next number.
        for (std::size_t k = 0; k <= ROWS; ++k) outnumbering.push_back(after + "~" + std::to_string(k));
        EXPECT_EQ(store.ids_of_uuids(outnumbering).value(), expected);
    }
}

TEST_F(Profiles, CloneNamesCopiesAndStacksThemOnTop) {
    auto src_in = named("Shop");
    src_in.proxy_id = 3;
    src_in.status_id = 2;
    src_in.account_login = "login";
    src_in.account_token = "tok";
    src_in.notes = "n";
    src_in.window_w = 1000;
    src_in.tag_ids = {5, 6};
    auto src = create(src_in);
    ASSERT_TRUE(store.set_languages(src.id, "de-DE,de"));

    // A count of 0 is raised to 1 and does not give an empty result.
    auto one = store.clone_profile(src.id, 0);
    ASSERT_OK(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].name, "Shop copy");

    auto three = store.clone_profile(src.id, 3);
    ASSERT_TRUE(three);
    std::vector<std::string> names;
    for (const auto& p : *three) names.push_back(p.name);
    // Numbering starts afresh with each call, so a second "Shop copy" appears beside the one made
    // above; names need not be unique.
    EXPECT_EQ(names, (std::vector<std::string>{"Shop copy", "Shop copy 2", "Shop copy 3"}));
    // The last copy ends on top, the reverse of create_many, where the first input does.
    EXPECT_EQ(order().front(), "Shop copy 3@0");
    const auto& c = (*three)[1];
    EXPECT_EQ(c.proxy_id, 3);
    EXPECT_EQ(c.status_id, 2);
    EXPECT_EQ(c.account_login, "login");
    EXPECT_EQ(c.notes, "n");
    EXPECT_EQ(c.window_w, 1000);
    // The copy carries the token, and its switch is on like the source's.
    EXPECT_TRUE(c.mcp_enabled);
    EXPECT_EQ(c.languages, std::nullopt);
    EXPECT_NE(c.uuid, src.uuid);
    EXPECT_TRUE(links().contains({c.id, 5}));
    EXPECT_TRUE(links().contains({c.id, 6}));

    auto many = store.clone_profile(src.id, 250);
    ASSERT_TRUE(many);
    // 250 is cut to 100 without an error, and the last name's number confirms where the copying
    // stopped.
    EXPECT_EQ(many->size(), 100u);
    EXPECT_EQ(many->back().name, "Shop copy 100");

    auto missing = store.clone_profile(424242, 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "profile 424242 not found");
}

// Every field the user sets reaches the copy; the row's own fields and the launch caches do not.
TEST_F(Profiles, CloneCopiesEveryFieldTheUserSets) {
    ProfileInput in;
    in.name = "Full";
    in.proxy_id = 4;
    in.timezone = "Europe/Kyiv";
    in.locale = "uk-UA";
    in.webrtc_mode = "disabled";
    in.window_w = 900;
    in.window_h = 700;
    in.notes = "note";
    in.account_login = "login";
    in.account_platform = "platform";
    in.status_id = 3;
    in.account_password = "secret";
    in.account_token = "token";
    in.user_agent = "agent";
    in.fingerprint_seed = 12345;
    auto source = create(in);
    ASSERT_TRUE(store.set_languages(source.id, "uk-UA,uk"));
    // Fills both launch caches on the source, since the checks that the copy has none would prove
    // nothing if the source had none either.
    ASSERT_TRUE(store.set_geo_timezone(source.id, "Europe/Berlin"));

    auto copies = store.clone_profile(source.id, 1);
    ASSERT_OK(copies);
    ASSERT_EQ(copies->size(), 1u);
    auto copy = copies->front();
    EXPECT_NE(copy.id, source.id);
    EXPECT_NE(copy.uuid, source.uuid);
    EXPECT_EQ(copy.name, "Full copy");
    EXPECT_EQ(copy.languages, std::nullopt);
    EXPECT_EQ(copy.geo_timezone, std::nullopt);
    // What is left must match the source field for field.
    auto expected = source;
    // Both records are blanked alike in the fields that may differ. The seed is among them, so
    // this test says nothing about whether a copy keeps it.
    for (auto* row : {&expected, &copy}) {
        row->id = row->created_at = row->updated_at = row->position = row->fingerprint_seed = 0;
        row->uuid.clear();
        row->name.clear();
        row->languages = row->geo_timezone = std::nullopt;
    }
    // Comparing the dumps covers whatever record_json writes, and a mismatch prints both records
    // in full.
    EXPECT_EQ(base::record_json(copy).dump(), base::record_json(expected).dump());
}

TEST_F(Profiles, UpdateClearsAbsentFieldsAndFollowsTheTokenRule) {
    auto in = named("p");
    in.proxy_id = 9;
    in.notes = "note";
    in.fingerprint_seed = 20000;
    in.tag_ids = {1, 2};
    auto p = create(in);

    // An update replaces the whole editable record and does not merge: this input names no proxy
    // or notes, so both are cleared. The seed is the exception and stays. The tags become exactly
    // the given set, so 1 goes, 2 stays and 3 is added.
    auto edit = named(" renamed ");
    edit.tag_ids = {2, 3};
    auto u = store.update(p.id, edit);
    ASSERT_OK(u);
    EXPECT_EQ(u->name, "renamed");
    EXPECT_EQ(u->fingerprint_seed, 20000) << "no seed keeps the seed";
    EXPECT_EQ(u->proxy_id, std::nullopt);
    EXPECT_EQ(u->notes, std::nullopt);
    EXPECT_EQ(u->version, 2);
    EXPECT_EQ(u->uuid, p.uuid);
    EXPECT_EQ(u->created_at, p.created_at);
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{p.id, 2}, {p.id, 3}}));

    struct Step { std::optional<std::string> token; bool switch_before; bool expected; std::string_view why; };
    // The steps build on each other: each starts with the token the last one left, and the first
    // starts with none because the edit above gave none. Only going from no token to a token, or
    // ending without one, changes the switch; swapping tokens leaves it alone.
    const Step steps[] = {
        {"t1", false, true, "a first token turns the switch on"},
        {"t2", false, false, "changing the token keeps the switch as it was (off)"},
        {"t3", true, true, "changing the token keeps the switch as it was (on)"},
        {std::nullopt, true, false, "removing the token turns it off"},
        {"   ", true, false, "a blank token is no token"},
    };
    std::int64_t version = u->version;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.why);
        // Puts the switch in a known position first, so the result shows what the update did to
        // it. This is an edit too and raises the version, so every step adds two: from 2 to 4
        // after the first.
        ASSERT_TRUE(store.set_mcp_enabled(p.id, s.switch_before));
        ++version;
        auto e = named("renamed");
        e.account_token = s.token;
        auto r = store.update(p.id, e);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->mcp_enabled, s.expected);
        EXPECT_EQ(r->version, ++version);
    }

    auto missing = store.update(42, named("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().text(), "profile 42 not found");
    // A failed update must not create the profile it could not find.
    EXPECT_EQ(store.list().value().size(), 1u);
}

TEST_F(Profiles, DeleteRemovesTheRowAndItsLinks) {
    auto keep = named("keep");
    keep.tag_ids = {1};
    auto k = create(keep);
    auto gone = named("gone");
    gone.tag_ids = {1, 2};
    auto g = create(gone);
    ASSERT_TRUE(store.delete_profile(g.id));
    // Tag 1 was on both profiles; only the deleted profile's link to it goes.
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{k.id, 1}}));
    EXPECT_EQ(store.get(g.id).error().text(), "profile " + std::to_string(g.id) + " not found");
    // Deleting a profile that is already gone succeeds, so the call can be repeated, unlike get or
    // update on a missing id.
    EXPECT_TRUE(store.delete_profile(g.id));
}

TEST_F(Profiles, BulkTagEditsStampEveryGivenProfile) {
    auto a = create("a"), b = create("b");
    ASSERT_TRUE(store.add_tags({a.id}, {1}));
    // Profile a already has tag 1, and the list names it twice; neither is an error. Both profiles
    // are stamped once per call, so a reaches version 3 (creation and two calls) and b version 2.
    ASSERT_TRUE(store.add_tags({a.id, b.id}, {1, 2, 1}));
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{a.id, 1}, {a.id, 2}, {b.id, 1}, {b.id, 2}}));
    EXPECT_EQ(get(a.id).version, 3);
    EXPECT_EQ(get(b.id).version, 2);

    // Tag 7 is on neither profile and is ignored, yet both versions still rise by one.
    ASSERT_TRUE(store.remove_tags({a.id, b.id}, {2, 7}));
    EXPECT_EQ(links(), (std::set<std::pair<std::int64_t, std::int64_t>>{{a.id, 1}, {b.id, 1}}));
    EXPECT_EQ(get(b.id).version, 3);

    struct Case { std::vector<std::int64_t> profiles, tags; };
    // With either list empty nothing is stamped, so a is still at version 4 after these calls and
    // the empty set_status.
    const Case empty[] = {{{}, {1}}, {{a.id}, {}}};
    for (const auto& c : empty) {
        ASSERT_TRUE(store.add_tags(c.profiles, c.tags));
        ASSERT_TRUE(store.remove_tags(c.profiles, c.tags));
    }
    ASSERT_TRUE(store.set_status({}, 3));
    EXPECT_EQ(get(a.id).version, 4);

    // The unknown id 99 is skipped and the others still change, whereas the single-profile setters
    // report a missing id.
    ASSERT_TRUE(store.set_status({a.id, b.id, 99}, 3));
    EXPECT_EQ(get(a.id).status_id, 3);
    EXPECT_EQ(get(b.id).version, 4);
    ASSERT_TRUE(store.set_status({a.id}, std::nullopt));
    EXPECT_EQ(get(a.id).status_id, std::nullopt);
}

TEST_F(Profiles, SingleColumnEditsAndLaunchCaches) {
    auto p = create("p");
    ASSERT_TRUE(store.set_proxy(p.id, 5));
    EXPECT_EQ(get(p.id).proxy_id, 5);
    ASSERT_TRUE(store.set_proxy(p.id, std::nullopt));
    EXPECT_EQ(get(p.id).proxy_id, std::nullopt);

    // The token keeps its outer spaces, and setting it turns the switch on just as it does at
    // creation. Turning the switch off afterwards does not remove the token.
    ASSERT_TRUE(store.set_account_token(p.id, " tok "));
    EXPECT_EQ(get(p.id).account_token, " tok ");
    EXPECT_TRUE(get(p.id).mcp_enabled);
    ASSERT_TRUE(store.set_mcp_enabled(p.id, false));
    EXPECT_FALSE(get(p.id).mcp_enabled);
    EXPECT_EQ(get(p.id).account_token, " tok ");

    // Notes follow the creation rule: blank text clears them, other text is kept as given.
    ASSERT_TRUE(store.set_notes(p.id, "  "));
    EXPECT_EQ(get(p.id).notes, std::nullopt);
    ASSERT_TRUE(store.set_notes(p.id, " x "));
    EXPECT_EQ(get(p.id).notes, " x ");
    // Creation gives version 1, and the six edits above add one each: two for the proxy, one each
    // for token and switch, two for the notes.
    EXPECT_EQ(get(p.id).version, 7);

    struct Edit { std::string_view what; Result<void> result; };
    // The calls run while the array is being built; the loop only inspects the results they left.
    const Edit missing[] = {
        {"proxy", store.set_proxy(77, 1)},
        {"token", store.set_account_token(77, "t")},
        {"switch", store.set_mcp_enabled(77, true)},
        {"notes", store.set_notes(77, "n")},
    };
    for (const auto& e : missing) {
        SCOPED_TRACE(e.what);
        ASSERT_FALSE(e.result);
        EXPECT_EQ(e.result.error().text(), "profile 77 not found");
    }

    // Taken after the last edit, so any change in version or time below could only come from the
    // cache setters.
    auto stamped = get(p.id);
    ASSERT_TRUE(store.set_webrtc_ip(p.id, "1.2.3.4"));
    ASSERT_TRUE(store.set_languages(p.id, "uk-UA,uk,en-US,en"));
    ASSERT_TRUE(store.set_geo_timezone(p.id, "Europe/Kyiv"));
    // A cache write for a missing profile succeeds without effect, while the edits above fail with
    // "not found".
    ASSERT_TRUE(store.set_webrtc_ip(77, "1.2.3.4"));
    auto cached = get(p.id);
    EXPECT_EQ(cached.webrtc_ip, "1.2.3.4");
    EXPECT_EQ(cached.languages, "uk-UA,uk,en-US,en");
    EXPECT_EQ(cached.geo_timezone, "Europe/Kyiv");
    EXPECT_EQ(cached.version, stamped.version);
    EXPECT_EQ(cached.updated_at, stamped.updated_at);
}

// The cached exit IP and zone go onto the engine's command line and into the
// list: whatever an earlier run stored, one out of its form reads as absent,
// from the row and from the list alike. Whether the zone exists is the
// launch's question, not the store's.
TEST_F(Profiles, ACachedExitIpOrZoneOutOfItsFormReadsAsAbsent) {
    using OptText = std::optional<std::string>;
    struct Case {
        std::string ip, timezone;
        OptText read_ip, read_timezone;
        std::string_view why;
    };
    // The two values of a row are judged separately, and {} means the field must read as absent.
    // The fourth row pairs a plain word with a path, and the last one uses texts that are far too
    // long for an address and 65 characters long for a zone.
    const Case cases[] = {
        {"203.0.113.7", "Europe/Berlin", "203.0.113.7", "Europe/Berlin", "in form"},
        {"2001:db8::7", "Mars/Olympus_Mons", "2001:db8::7", "Mars/Olympus_Mons", "a zone's form is enough here"},
        {"user:Zookeep3r", "user:Zookeep3r", {}, {}, "user and password"},
        {"Zookeep3r", "/etc/passwd", {}, {}, "a word; a path"},
        {std::string(3000, '7'), std::string(65, 'A'), {}, {}, "long texts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto p = create("p");
        // The setters report success even for a text out of form, so only what is read back can
        // show the rule.
        ASSERT_TRUE(store.set_webrtc_ip(p.id, c.ip));
        ASSERT_TRUE(store.set_geo_timezone(p.id, c.timezone));
        auto row = get(p.id);
        EXPECT_EQ(row.webrtc_ip, c.read_ip);
        EXPECT_EQ(row.geo_timezone, c.read_timezone);
        auto listed = store.list();
        ASSERT_OK(listed);
        // Profiles from earlier rows stay in the store, so the one just made is looked up by id.
        // Comparing it whole with the row from get catches a rule applied in only one of the two
        // reads.
        auto same = std::ranges::find(*listed, p.id, &Profile::id);
        ASSERT_NE(same, listed->end());
        EXPECT_EQ(*same, row);
    }
}
