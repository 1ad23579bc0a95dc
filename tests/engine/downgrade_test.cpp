/*
 * Checks the guard that runs before an older engine opens a profile last used by a newer one. It
 * reads the profile's version from "Local State", compares its major with the engine's and, when
 * the profile is newer, renames the two "Web Data" databases and their journals out of the way.
 * The tests build small profiles on disk, call guard() once and compare the report with the files
 * left in "Default". A report means that a downgrade was found, even if no file could be moved.
 */
#include "engine/downgrade.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using engine::downgrade::DowngradeReport;
using engine::downgrade::guard;
using engine::downgrade::parse_major;
using testsupport::names_in;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The value is inserted as raw JSON, so callers supply the quotes themselves; this lets a case
// store a number instead of a text.
void write_local_state(const fs::path& user_data, std::string_view stats_version_json) {
    write_file(user_data / "Local State",
               std::string(R"({"user_experience_metrics":{"stability":{"stats_version":)") +
                   std::string(stats_version_json) + "}}}");
}

}  // namespace

TEST(DowngradeTest, ParseMajor) {
    struct Case {
        std::string_view in;
        std::optional<std::uint32_t> major;
    };
    // Leading spaces are skipped and digits are read up to the first other character, so "
    // 146abc" gives 146. A sign or a letter in front gives nothing.
    const Case cases[] = {
        {"145.0.7632.109.2", 145}, {"  146abc", 146}, {"v146", std::nullopt},   {"", std::nullopt},
        {"-5", std::nullopt},      {"+5", std::nullopt}, {"4294967295.1", 4294967295u},
        {"4294967296", std::nullopt},  // too large for 32 bits: refused, not cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parse_major(c.in), c.major);
    }
}

TEST(DowngradeTest, GuardDecidesFromLocalState) {
    struct Case {
        std::optional<std::string_view> stats;  // JSON value; nothing: no "Local State"
        std::string_view engine;
        bool report;
        std::string_view why;
    };
    // Only a strictly newer major counts: 146 against 145 reports, 145 against 145 does not.
    // Whatever cannot be read as a version on either side leaves the profile alone.
    const Case cases[] = {
        {R"("146.0.7680.31-64")", "145.0.7632.109.2", true, "newer major is a downgrade"},
        {R"("145.0.1.0")", "145.0.7632.109.2", false, "equal major"},
        {R"("144.0.0.0")", "145", false, "an upgrade is not guarded"},
        {std::nullopt, "145", false, "a new profile has no Local State"},
        {R"(146)", "145", false, "a number is not a version text"},
        {R"("146.0")", "unknown", false, "engine version without a major"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        if (c.stats) write_local_state(dir.path(), *c.stats);
        write_file(dir / "Default/Web Data", "db");
        EXPECT_EQ(guard(dir.path(), c.engine).has_value(), c.report);
        // The database disappears from its old name exactly when a report is returned.
        EXPECT_EQ(fs::exists(dir / "Default/Web Data"), !c.report);
    }

    TempDir broken;
    write_file(broken / "Local State", "{not json");
    EXPECT_FALSE(guard(broken.path(), "145"));
}

TEST(DowngradeTest, MovesBothDatabasesAndJournals) {
    TempDir dir;
    write_local_state(dir.path(), R"("146.0.7680.31-64")");
    // Each file contains its own name, so the content still shows which file it was after the
    // rename.
    for (auto name : {"Web Data", "Web Data-journal", "Account Web Data", "Account Web Data-journal", "Cookies"})
        write_file(dir / "Default" / name, name);

    auto report = guard(dir.path(), "145.0.7632.109.2");
    ASSERT_TRUE(report);
    // The report keeps the full version text and lists the databases only; their journals move
    // along without being named.
    EXPECT_EQ(*report, (DowngradeReport{"146.0.7680.31-64", 146, 145, {"Web Data", "Account Web Data"}}));
    // The tag drops the "-64" from the version. "-journal" stays at the very end because SQLite
    // finds a journal by adding that to the database's name. "Cookies" is not touched.
    EXPECT_EQ(names_in(dir / "Default"),
              (std::vector<std::string>{"Account Web Data.too-new-146.0.7680.31",
                                        "Account Web Data.too-new-146.0.7680.31-journal", "Cookies",
                                        "Web Data.too-new-146.0.7680.31", "Web Data.too-new-146.0.7680.31-journal"}));
    EXPECT_EQ(testsupport::read_file(dir / "Default/Web Data.too-new-146.0.7680.31-journal"), "Web Data-journal");
}

// The plain name and "-1" are taken, so the new copy becomes "-2" and its journal takes the same
// number. Earlier copies must never be overwritten.
TEST(DowngradeTest, EarlierCopiesGetCounterSuffixes) {
    TempDir dir;
    write_local_state(dir.path(), R"("146.0.7680.31-64")");
    write_file(dir / "Default/Web Data.too-new-146.0.7680.31", "first");
    fs::create_directories(dir / "Default/Web Data.too-new-146.0.7680.31-1");  // a folder counts as taken too
    write_file(dir / "Default/Web Data", "third");
    write_file(dir / "Default/Web Data-journal", "third journal");

    auto report = guard(dir.path(), "145");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->moved, std::vector<std::string>{"Web Data"});
    EXPECT_EQ(testsupport::read_file(dir / "Default/Web Data.too-new-146.0.7680.31"), "first");
    EXPECT_EQ(testsupport::read_file(dir / "Default/Web Data.too-new-146.0.7680.31-2"), "third");
    EXPECT_EQ(testsupport::read_file(dir / "Default/Web Data.too-new-146.0.7680.31-2-journal"), "third journal");
}

// The report depends on the versions alone, so an empty list of moved files is a valid result.
TEST(DowngradeTest, NewerProfileWithoutDatabasesStillReports) {
    TempDir dir;
    write_local_state(dir.path(), R"("150.1")");
    auto report = guard(dir.path(), "145");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->moved.empty());
    EXPECT_EQ(report->from_major, 150u);
}

// The major 146 can be read in all three, so a report is due, but the tag would become part of a
// file name. A slash could lead out of the folder and a NUL would cut the path short, so the move
// is refused with one log record.
TEST(DowngradeTest, TagThatIsNotAPlainVersionMovesNothing) {
    const char* crafted[] = {R"("146/../../x")", R"("146.0 beta")", R"("146.0\u0000")"};
    for (auto stats : crafted) {
        SCOPED_TRACE(stats);
        TempDir dir;
        write_local_state(dir.path(), stats);
        write_file(dir / "Default/Web Data", "db");
        logging::Capture logs;
        auto report = guard(dir.path(), "145");
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->moved.empty());
        EXPECT_EQ(names_in(dir / "Default"), std::vector<std::string>{"Web Data"});
        EXPECT_EQ(logs.records().size(), 1u);
    }
}

TEST(DowngradeTest, FailedRenameIsLoggedAndTheOtherDatabaseStillTried) {
    // A tag long enough that the target name exceeds the file-name limit makes the rename fail.
    TempDir dir;
    // Digits and a dot only, so the tag itself is accepted. It has 254 characters, and with the 17
    // of "Web Data.too-new-" the name reaches 271, above the usual limit of 255.
    std::string version = "146." + std::string(250, '0');
    write_local_state(dir.path(), "\"" + version + "\"");
    write_file(dir / "Default/Web Data", "db");
    write_file(dir / "Default/Account Web Data", "db");
    logging::Capture logs;
    auto report = guard(dir.path(), "145");
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->moved.empty());
    EXPECT_TRUE(fs::exists(dir / "Default/Web Data"));
    EXPECT_TRUE(fs::exists(dir / "Default/Account Web Data"));
    auto lines = logs.matching("could not move ");
    // One line per database: the first failure does not stop the second attempt.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].target, "radivedodere_roz::engine::downgrade");
    EXPECT_NE(lines[0].message.find("Web Data aside: "), std::string::npos);
}
