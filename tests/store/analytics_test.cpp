/*
 * Exercises the store's installation-wide state: key and value settings, the device id kept among
 * them, and the queue of analytics events. Events are inserted, read in batches that leave them
 * queued, then removed by id or by pruning. The tests count rows exactly, so they rely on starting
 * with an empty store, and they check the tables through direct SQL beside the public calls.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/probe.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"

using namespace testsupport;

namespace {

class InstallState : public StoreTest {
protected:
    // Queues n events in one go; the queue's own insert opens a connection per event.
    void queue(int n) {
        auto conn = store::StoreProbe::conn(store).value();
        // The rows share one transaction, so thousands of inserts need one commit and not one
        // each.
        auto tx = sql::Transaction::begin(conn).value();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(conn.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES ('s', ?, '{}', 0)",
                                     "e" + std::to_string(i)));
        ASSERT_TRUE(tx.commit());
    }

    // Ascending ids stand for age here: the oldest event comes first.
    std::vector<std::int64_t> ids() { return int_rows("SELECT id FROM analytics_event ORDER BY id"); }
};

}  // namespace

TEST_F(InstallState, ConfigValuesAreUpserted) {
    EXPECT_EQ(store.get_config("mcp_api_port").value(), std::nullopt);
    ASSERT_TRUE(store.set_config("mcp_api_port", "4100"));
    ASSERT_TRUE(store.set_config("mcp_api_port", "4200"));
    EXPECT_EQ(store.get_config("mcp_api_port").value(), "4200");
    // The second set_config replaced the value, so the key still has a single row.
    EXPECT_EQ(int_rows("SELECT COUNT(*) FROM app_config"), std::vector<std::int64_t>{1});
    // Values are bound, never spliced into the statement.
    ASSERT_TRUE(store.set_config("k'); DROP TABLE app_config; --", "v'"));
    EXPECT_EQ(store.get_config("k'); DROP TABLE app_config; --").value(), "v'");
}

TEST_F(InstallState, DeviceIdIsMadeOnceAndBlankValuesAreReplaced) {
    // The 7 at the start of the third group is the UUID version, and 8, 9, a or b at the start of
    // the fourth is the variant.
    static const std::regex uuid_v7("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto first = store.device_id().value();
    EXPECT_TRUE(std::regex_match(first, uuid_v7)) << first;
    EXPECT_EQ(store.device_id().value(), first);
    EXPECT_EQ(store.get_config("device_id").value(), first);

    struct Case { std::string stored; bool replaced; std::string_view why; };
    // Trimming only decides whether a value counts as blank. A value that is not blank comes back
    // exactly as stored, spaces included.
    const Case cases[] = {
        {"   ", true, "blanks only"},
        {"", true, "empty"},
        {"  kept-as-is ", false, "surrounding spaces are kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(store.set_config("device_id", c.stored));
        auto id = store.device_id().value();
        if (c.replaced) {
            EXPECT_TRUE(std::regex_match(id, uuid_v7)) << id;
            EXPECT_EQ(store.get_config("device_id").value(), id);
        } else {
            EXPECT_EQ(id, c.stored);
        }
    }
}

TEST_F(InstallState, BatchesAreOldestFirstAndStayQueued) {
    ASSERT_TRUE(store.insert_analytics_event("session-1", "app_start", R"({"a":1})"));
    auto one = store.take_analytics_batch(100).value();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].session_id, "session-1");
    EXPECT_EQ(one[0].name, "app_start");
    EXPECT_EQ(one[0].props, R"({"a":1})");
    EXPECT_GT(one[0].ts, 1700000000);

    // The event taken above is still queued, so 1 + 249 gives the 250 rows counted below.
    queue(249);
    auto batch = store.take_analytics_batch(100).value();
    ASSERT_EQ(batch.size(), 100u);
    auto all = ids();
    EXPECT_EQ(all.size(), 250u);
    for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].id, all[i]);

    // An empty list must succeed and delete nothing, or the count after the next call would be
    // wrong.
    ASSERT_TRUE(store.delete_analytics_events({}));
    // The id 99999 belongs to no row and is passed over without an error, so 250 - 2 leaves 248
    // and the second event becomes the oldest.
    ASSERT_TRUE(store.delete_analytics_events({all[0], all[2], 99999}));
    EXPECT_EQ(ids().size(), 248u);
    EXPECT_EQ(ids()[0], all[1]);
}

TEST_F(InstallState, PruneKeepsTheNewest) {
    struct Case { int queued; std::int64_t keep; std::size_t left; std::string_view why; };
    // The cases run in order on one queue, so each starts with what the last one left: 5003
    // becomes 5000, stays 5000, drops to 10, then to 0. Reordering them changes the expected
    // counts.
    const Case cases[] = {
        {5003, 5000, 5000, "the three oldest go"},
        {0, 5000, 5000, "at the maximum nothing goes"},
        {0, 10, 10, "a smaller maximum"},
        {0, 0, 0, "zero empties the queue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        queue(c.queued);
        auto before = ids();
        ASSERT_TRUE(store.prune_analytics_events(c.keep));
        auto after = ids();
        ASSERT_EQ(after.size(), c.left);
        // The survivors must be the last c.left ids from before the prune, which are the newest;
        // checking the size alone would not notice the wrong end being cut.
        EXPECT_TRUE(std::equal(after.begin(), after.end(), before.end() - static_cast<std::ptrdiff_t>(c.left)));
    }
}
