/*
 * Checks the name of the daily log file and the exact text of a log line. The moments are fixed in
 * UTC, so the expected strings depend on neither the clock nor the local time zone. Most line
 * tests compare whole strings, which pins spacing, field order and the final newline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "logging/writer.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// sys_days is midnight UTC of the day; an offset of 24 hours or more lands on a later date.
sys_time<microseconds> at(year_month_day day, microseconds since_midnight) {
    return sys_days{day} + since_midnight;
}

}  // namespace

TEST(LogFileName, UtcDateOfTheMoment) {
    struct Case { system_clock::time_point time; std::string_view name; std::string_view why; };
    // The first two moments are only 200 ms apart but fall on different UTC days, so their names
    // must differ.
    const Case cases[] = {
        {at(2025y / March / 1, 23h + 59min + 59s + 900ms), "duradavuzida.log.2025-03-01", "last moment of a day"},
        {at(2025y / March / 2, 100ms), "duradavuzida.log.2025-03-02", "just after midnight UTC"},
        {at(2024y / February / 29, 12h), "duradavuzida.log.2024-02-29", "zero-padded month, leap day"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(logging::log_file_name(c.time), c.name);
    }
}

TEST(FormatLine, TimeLevelTargetMessageThenFieldsInOrder) {
    // The double 2.0 must keep its decimal, while whole numbers print without one.
    logging::Record record{at(2025y / March / 1, 10h + 15min + 30s + 123456us), logging::Level::Info, "radivedodere_roz",
                           "primary display detected",
                           {{"w", 1440}, {"h", 900}, {"scale", 2.0}, {"taskbar", 25}}};
    EXPECT_EQ(logging::format_line(record),
              "2025-03-01T10:15:30.123456Z  INFO radivedodere_roz: primary display detected w=1440 h=900 scale=2.0 taskbar=25\n");

    // A zero fraction still prints six digits, and a string field gets no quotes even with a space
    // in it.
    record.time = at(2025y / March / 1, 0us);
    record.target = "radivedodere_roz::supervisor";
    record.message = "profile stopped";
    record.fields = {{"profile", 7}, {"error", std::string("io: gone")}};
    EXPECT_EQ(logging::format_line(record),
              "2025-03-01T00:00:00.000000Z  INFO radivedodere_roz::supervisor: profile stopped profile=7 error=io: gone\n");
}

TEST(FormatLine, LevelRightAlignedInFive) {
    struct Case { logging::Level level; std::string_view text; };
    // Four-letter names get a leading space, so the target starts in the same column at each
    // level.
    const Case cases[] = {{logging::Level::Error, "ERROR"}, {logging::Level::Warn, " WARN"}, {logging::Level::Info, " INFO"},
                          {logging::Level::Debug, "DEBUG"}, {logging::Level::Trace, "TRACE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        logging::Record record{at(2025y / March / 1, 0us), c.level, "t", "m", {}};
        EXPECT_EQ(logging::format_line(record), "2025-03-01T00:00:00.000000Z " + std::string(c.text) + " t: m\n");
    }
}

TEST(FormatLine, ColourOnlyAddsEscapeCodes) {
    logging::Record record{at(2025y / March / 1, 1us), logging::Level::Warn, "radivedodere_roz::engine", "slow", {{"secs", 3}}};
    auto coloured = logging::format_line(record, true);
    // Without this check, a formatter that ignored the colour flag would pass the comparison
    // below.
    EXPECT_NE(coloured.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), logging::format_line(record));
}
