// The reply writer gives the same JSON as the record's own tree, without building it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "commands/reply.hpp"
#include "store/profile.hpp"

// Compares the text of the direct JSON writer with fixed strings for escaping and with the dump of
// the equivalent JSON tree for records and lists. Single values and finished lists go through one
// call; a list can also be written row by row, and has to come out identical. The expected side is
// built from the same record fields, so the two ways cannot drift apart unnoticed.
TEST(Reply, TextsAreEscapedAsJsonAndAlwaysValid) {
    struct Case { std::string in; std::string out; std::string_view why; };
    // Texts with an embedded NUL are given an explicit length, because a plain literal would end
    // at the NUL and the case would test less than it says.
    const Case cases[] = {
        {"plain", R"("plain")", "nothing to escape"},
        {"a \"q\" \\ b", R"("a \"q\" \\ b")", "quote and backslash"},
        {"l1\nl2\tx\r\b\f", R"("l1\nl2\tx\r\b\f")", "the short escapes"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")", "other control characters"},
        {std::string("nul\0in", 6), R"("nul\u0000in")", "an embedded NUL"},
        {"ünï 日本 😀", "\"ünï 日本 😀\"", "UTF-8 passes unchanged"},
        {"/ and \x7f", "\"/ and \x7f\"", "slash and DEL need no escape"},
        {"bad \xff end", "\"bad \xef\xbf\xbd end\"", "invalid UTF-8 becomes U+FFFD"},
        {"\"é\" then \xc3", "\"\\\"é\\\" then \xef\xbf\xbd\"", "a bad byte after valid UTF-8 and escapes"},
        {"tab\té\n", "\"tab\\té\\n\"", "escapes after the first non-ASCII byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto text = commands::reply::text(c.in);
        EXPECT_EQ(text, c.out);
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    }
}

TEST(Reply, ARecordIsWrittenAsItsTreeWouldBe) {
    store::profile::Profile p;
    // The largest signed 64-bit value: passed through a double it would be rounded and the two
    // texts would differ.
    p.id = 9223372036854775807;
    p.name = "tab\there \"quoted\" ü";
    p.proxy_id = -4;
    p.notes = std::string("nul\0", 4);
    p.mcp_enabled = true;
    EXPECT_EQ(commands::reply::text(p), base::record_json(p).dump());
    std::vector<store::profile::Profile> list{p, store::profile::Profile{}};
    EXPECT_EQ(commands::reply::text(list), nlohmann::ordered_json::array({base::record_json(p), base::record_json(list[1])}).dump());
    EXPECT_EQ(commands::reply::text(std::vector<store::profile::Profile>{}), "[]");
}

TEST(Reply, AListWrittenAsItsRowsComeEqualsTheWholeList) {
    std::vector<store::profile::Profile> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].name = "p" + std::to_string(i);
    struct Case { std::size_t expected; std::size_t rows; std::string_view why; };
    // The expected count is only a hint: too low, too high or absent, it must not change the text.
    // With 5 expected and no rows the result is still "[]".
    const Case cases[] = {{3, 3, "the count known"}, {0, 3, "no count"}, {100, 3, "a count too high"}, {5, 0, "no rows"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        std::vector<store::profile::Profile> part(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(k.rows));
        std::string out;
        commands::reply::ListWriter<store::profile::Profile> list(out, k.expected);
        for (const auto& p : part) list.add(p);
        list.close();
        EXPECT_EQ(out, commands::reply::text(part));
    }
}
