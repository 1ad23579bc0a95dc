/*
 * Checks how an analytics handle queues events in a local store and how it measures the previous
 * session from two saved time stamps. Events go in through log and are read back from the store as
 * rows, so the assertions see the stored text. The session tests seed the config stamps first and
 * then compare what the handle returns and what it leaves behind. Failures to write are observed
 * through captured log lines, since log itself gives the caller no result.
 */
#include <gtest/gtest.h>

#include "analytics/handle.hpp"
#include "logging/log.hpp"
#include "store/probe.hpp"
#include "support/store_fixture.hpp"

using analytics::AnalyticsHandle;
using testsupport::TempDir;

namespace {

// The store comes from the base class, so it is constructed before handle, whose initializer uses
// it.
struct Fixture : testsupport::TestStore {
    AnalyticsHandle handle{store};

    // The batch size must stay above the queue limit, or the full-queue test would see a cut-off
    // list.
    std::vector<store::analytics::QueuedEvent> rows() const { return store.take_analytics_batch(100000).value(); }
};

}  // namespace

TEST(AnalyticsLog, QueuesCompactSortedPropertiesUnderTheSessionId) {
    Fixture f;
    EXPECT_EQ(f.handle.session_id().size(), 36u);
    // In the 8-4-4-4-12 text form the version digit follows 8 digits, a dash, 4 digits and a dash,
    // so its index is 8+1+4+1 = 14.
    EXPECT_EQ(f.handle.session_id()[14], '7') << "UUID version 7";
    // A second handle on the same store gets its own id: the id belongs to the handle and is not
    // read back from the store.
    EXPECT_NE(AnalyticsHandle(f.store).session_id(), f.handle.session_id());

    struct Case {
        nlohmann::json props;
        std::string stored;
    };
    // Input {"b":1,"a":2} comes back as {"a":2,"b":1} because nlohmann::json keeps object keys
    // sorted. Properties need not be an object: a number and an array are stored as they are. A
    // string that is not valid UTF-8 cannot be dumped strictly, and the event is then kept with {}
    // as its properties.
    const Case cases[] = {
        {nlohmann::json{{"ok", false}}, R"({"ok":false})"},
        {nlohmann::json::parse(R"({"b":1,"a":2})"), R"({"a":2,"b":1})"},
        {nlohmann::json(7), "7"},
        {nlohmann::json::array({1, "x"}), R"([1,"x"])"},
        {nlohmann::json{{"bad", std::string("\xff")}}, "{}"},
    };
    // Taken before the first log call, so every stored stamp must be equal or later.
    auto before = store::unix_now();
    for (const auto& c : cases) f.handle.log("engine_ensure", c.props);
    auto rows = f.rows();
    // Must stop the test on a mismatch, because the loop below indexes cases by row number.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].stored);
        EXPECT_EQ(rows[i].props, cases[i].stored);
        EXPECT_EQ(rows[i].name, "engine_ensure");
        EXPECT_EQ(rows[i].session_id, f.handle.session_id());
        EXPECT_GE(rows[i].ts, before);
    }
}

TEST(AnalyticsLog, KeepsTheNewestRowsOfAFullQueue) {
    Fixture f;
    {
        auto conn = store::StoreProbe::conn(f.store).value();
        // One transaction around the whole fill; otherwise each insert would commit on its own.
        ASSERT_TRUE(conn.exec_script("BEGIN"));
        for (int i = 0; i < analytics::QUEUE_LIMIT; ++i)
            ASSERT_TRUE(conn.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES (?, ?, ?, ?)",
                                     std::string("old"), std::string("filler"), std::string("{}"), std::int64_t{1}));
        ASSERT_TRUE(conn.exec_script("COMMIT"));
    }
    // This is row QUEUE_LIMIT + 1, so exactly one row has to go for the count to stay at the
    // limit.
    f.handle.log("newest", {});
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(analytics::QUEUE_LIMIT));
    EXPECT_EQ(rows.back().name, "newest");
    // Ids start at 1 in the new table, so a first id of 2 shows that row 1 was removed.
    EXPECT_EQ(rows.front().id, 2) << "the oldest row went";
}

TEST(AnalyticsLog, AFailingStoreOnlyWarns) {
    TempDir dir;
    // The folder does not exist, yet building the handle goes through; the failure shows up at the
    // log call.
    AnalyticsHandle handle(store::Store(dir / "missing-folder/none.db", testsupport::TEST_KEY));
    logging::Capture logs;
    handle.log("profile_start", {{"ok", true}});
    auto warnings = logs.matching("analytics enqueue failed: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    EXPECT_EQ(warnings[0].target, "radivedodere_roz::analytics");
    // The event name travels as a structured field, separate from the message text.
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].name, "event");
    EXPECT_EQ(warnings[0].fields[0].value, "profile_start");
}

TEST(AnalyticsSession, PreviousLengthFromTheStoredStamps) {
    struct Case {
        std::optional<std::string> start, active;
        std::optional<std::int64_t> length;
        std::string why;
    };
    // Stamps are decimal text. A length is given only when both parse completely and the
    // difference is not negative and fits 64 bits: 160 - 100 = 60, while 99 - 100 = -1 gives none.
    // In the last pair each stamp fits by itself, but their difference is 2^64 - 1.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "first run"},
        {"100", "160", 60, "plain"},
        {"+12", "12", 0, "a plus sign is allowed; equal stamps give 0"},
        {"100", "99", std::nullopt, "activity before the start counts for nothing"},
        {"12a", "100", std::nullopt, "trailing letters"},
        {"+", "100", std::nullopt, "a sign alone"},
        {"-", "100", std::nullopt, "a minus alone"},
        {"+-5", "100", std::nullopt, "two signs"},
        {"", "100", std::nullopt, "empty"},
        {"99999999999999999999", "100", std::nullopt, "beyond 64 bits"},
        {"-9223372036854775808", "9223372036854775807", std::nullopt, "a length beyond 64 bits"},
        {"100", std::nullopt, std::nullopt, "no activity stamp"},
    };
    Fixture shared;  // opening a store costs a key derivation: only cases with absent stamps get a fresh one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<Fixture> fresh;
        // The shared store still holds stamps from earlier cases, and prepare_app_start writes
        // both, so an absent stamp needs a store that has never had one.
        if (!c.start || !c.active) fresh.emplace();
        auto& f = fresh ? *fresh : shared;
        if (c.start) ASSERT_TRUE(f.store.set_config("analytics_last_session_start", *c.start));
        if (c.active) ASSERT_TRUE(f.store.set_config("analytics_last_active", *c.active));
        auto now = store::unix_now();
        // The length comes from the seeded stamps, although the same call replaces them with the
        // current time.
        EXPECT_EQ(f.handle.prepare_app_start(), c.length);
        auto start = f.store.get_config("analytics_last_session_start").value();
        auto active = f.store.get_config("analytics_last_active").value();
        ASSERT_TRUE(start && active);
        // Both stamps get one value, so the new session starts with a length of 0.
        EXPECT_EQ(*start, *active);
        EXPECT_GE(std::stoll(*start), now);
    }
}

TEST(AnalyticsSession, TouchActiveMovesOnlyTheActivityStamp) {
    Fixture f;
    ASSERT_TRUE(f.store.set_config("analytics_last_session_start", "5"));
    ASSERT_TRUE(f.store.set_config("analytics_last_active", "6"));
    f.handle.touch_active();
    EXPECT_EQ(f.store.get_config("analytics_last_session_start").value(), "5");
    // The clock is read again after touch_active, so a second may have passed in between; the 1
    // allows for that.
    EXPECT_GE(std::stoll(f.store.get_config("analytics_last_active").value().value()), store::unix_now() - 1);
}
