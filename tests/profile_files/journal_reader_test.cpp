// The journal's reader against the writer's library: the same texts are JSON
// for both, a file's text comes out as the library decodes it, also across
// the pieces the file is read in, and only the writer's rows and files are
// handed on.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "profile_files/journal_reader.hpp"

namespace {

using profile_files::JournalEvents;
using profile_files::JournalRead;
using Outcome = JournalRead::Outcome;

constexpr std::string_view UUID = "01890000-0000-7000-8000-000000000001";

struct Seen {
    std::vector<std::string> rows;
    std::vector<std::pair<std::string, std::string>> files;  // "<uuid>/<name>", bytes
    JournalRead read;
};

Seen read_text(std::string_view text, bool keep_files = true, std::uint64_t bound = 1ull << 30) {
    const int fd = ::memfd_create("journal", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    Seen seen;
    JournalEvents events;
    events.keep_files = keep_files;
    events.row = [&](const std::string& uuid) { seen.rows.push_back(uuid); };
    std::vector<std::uint64_t> starts;
    events.file = [&](const std::string& uuid, std::string_view name, std::uint64_t at, std::string bytes) {
        seen.files.emplace_back(uuid + "/" + std::string(name), std::move(bytes));
        starts.push_back(at);
    };
    seen.read = profile_files::read_journal(fd, bound, events);
    if (keep_files && seen.read.outcome == Outcome::Read) {
        // The second pass reads each file where the first found it, and decodes it alike.
        std::vector<std::string> again;
        const auto read = profile_files::read_journal_files(
            fd, bound, starts, [&](std::size_t i, std::string bytes) {
                EXPECT_EQ(i, again.size());
                again.push_back(std::move(bytes));
            });
        EXPECT_EQ(read.outcome, Outcome::Read) << read.error;
        EXPECT_EQ(again.size(), seen.files.size());
        for (std::size_t i = 0; i < std::min(again.size(), seen.files.size()); ++i)
            EXPECT_EQ(again[i], seen.files[i].second) << seen.files[i].first;
    }
    ::close(fd);
    return seen;
}

// `value` as the cookie file of one row.
std::string journal_with(std::string_view value) {
    return "{\"" + std::string(UUID) + "\":{\"cookies.json\":" + std::string(value) + "}}";
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace

TEST(JournalReader, ReadsAsJsonWhatTheWritersLibraryReadsAsJson) {
    struct Case {
        std::string value;  // a row's cookie file
        std::string why;
    };
    const Case cases[] = {
        {R"("[]")", "the writer's plain file"},
        {R"("a\"b\\c\/d\b\f\n\r\t")", "every short escape"},
        {R"("\u00e9\u20ac\ud83d\ude00\u0000")", "escapes of two, three and four bytes, and NUL"},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", "UTF-8 up to the last code point"},
        {"\"" + std::string(3u << 20, 'a') + "\"", "a plain file across pieces"},
        {"\"" + repeated("a\xc3\xa9\\n\\u00e9\xf0\x9f\x98\x80", 300'000) + "\"", "escapes and sequences across pieces"},
        {" \n\t\r\"x\" ", "white space around a value"},
        {"\"\\x\"", "an escape that is none"},
        {"\"\\ud800\"", "a high surrogate alone"},
        {"\"\\udc00\"", "a low surrogate alone"},
        {"\"\\ud800\\u0041\"", "a high surrogate before no low one"},
        {"\"\\u00g0\"", "a \\u escape without four hex digits"},
        {"\"a\x01\"", "a control byte in a string"},
        {"\"\xc0\x80\"", "an overlong NUL"},
        {"\"\xed\xa0\x80\"", "a surrogate written as UTF-8"},
        {"\"\xf4\x90\x80\x80\"", "past the last code point"},
        {"\"\xe2\x82\"", "a sequence cut short"},
        {"\"\x80\"", "a continuation byte first"},
        {"\"abc", "a string without its end"},
        {"[-0, 1.5e+10, 0.25E-3, 10, true, false, null, {}, [], {\"a\": [1, {\"b\": 2}]}]", "every other kind of value"},
        {"01", "a leading zero"},
        {"1.", "a fraction without digits"},
        {"-", "a minus alone"},
        {"1e", "an exponent without digits"},
        {".5", "no digit before the point"},
        {"tru", "a literal cut short"},
        {"nulL", "a literal misspelt"},
        {"[1 2]", "no comma between elements"},
        {"[1,]", "a comma before the end of an array"},
        {"{\"a\":1,}", "a comma before the end of an object"},
        {"{\"a\" 1}", "no colon"},
        {"{\"a\":}", "no value"},
        {"{1:2}", "a member name that is no string"},
        {"[}", "the wrong end"},
        {repeated("[", 100'000) + repeated("]", 100'000), "nesting far deeper than any stack"},
        {repeated("[", 100'000), "deep nesting never closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto text = journal_with(c.value);
        const bool json = nlohmann::json::accept(text);
        const auto seen = read_text(text);
        EXPECT_EQ(seen.read.outcome, json ? Outcome::Read : Outcome::NotJson) << seen.read.error;
        if (!json) continue;
        const auto value = nlohmann::json::parse(c.value);
        if (value.is_string()) {
            ASSERT_EQ(seen.files.size(), 1u);
            const auto& expected = value.get_ref<const std::string&>();
            // Compared whole, printed by size: a file across pieces is megabytes long.
            EXPECT_TRUE(seen.files[0].second == expected)
                << "decoded as the library decodes it: " << seen.files[0].second.size() << " bytes for " << expected.size();
        } else {
            EXPECT_TRUE(seen.files.empty());
        }
    }
}

TEST(JournalReader, TellsWhatIsNoJournal) {
    struct Case {
        std::string text;
        Outcome outcome;
        std::string why;
    };
    const Case cases[] = {
        {"", Outcome::NotJson, "empty"},
        {"{", Outcome::NotJson, "cut short"},
        {"{} {}", Outcome::NotJson, "more after the document"},
        {"{}x", Outcome::NotJson, "a byte after the document"},
        {"\xef\xbb\xbf{}", Outcome::Read, "a byte-order mark first, as the library reads it"},
        {"[1, 2]", Outcome::NotObject, "JSON, but no object"},
        {"\"{}\"", Outcome::NotObject, "a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_text(c.text).read.outcome, c.outcome);
    }
}

// Only members named by a UUID whose values are objects are rows, and only
// their string members named as a file are files.
TEST(JournalReader, HandsOnTheWritersRowsAndFilesOnly) {
    const std::string other = "01890000-0000-7000-8000-000000000002";
    const std::string text = "{\"not-a-uuid\":{\"cookies.json\":\"no\"},"
                             "\"" + std::string(100'000, 'k') + "\":{\"cookies.json\":\"no\"},"
                             "\"01890000-0000-7000-8000-00000000000A\":{\"cookies.json\":\"upper case\"},"
                             "\"01890000-0000-7000-8000-000000000009\":[{\"cookies.json\":\"in an array\"}],"
                             "\"" + std::string(UUID) + "\":{\"cookies.json\":\"c\",\"notes\":\"" + std::string(3u << 20, 'n') + "\",\"origins.json\":\"o\","
                             "\"deeper\":{\"cookies.json\":\"no\"},\"origins.json2\":\"no\"},"
                             "\"" + other + "\":{\"cookies.json\":[\"not a string\"],\"origins.json\":\"o2\"}}";
    const auto kept = read_text(text);
    EXPECT_EQ(kept.read.outcome, Outcome::Read);
    EXPECT_EQ(kept.rows, (std::vector<std::string>{std::string(UUID), other}));
    const std::vector<std::pair<std::string, std::string>> files = {
        {std::string(UUID) + "/cookies.json", "c"}, {std::string(UUID) + "/origins.json", "o"},
        {other + "/origins.json", "o2"}};
    EXPECT_EQ(kept.files, files);

    const auto counted = read_text(text, false);
    ASSERT_EQ(counted.files.size(), 3u);
    for (const auto& file : counted.files) EXPECT_EQ(file.second, "") << "a pass that counts copies no file";
}

TEST(JournalReader, StopsPastItsBound) {
    const auto text = journal_with("\"" + std::string(3u << 20, 'a') + "\"");
    EXPECT_EQ(read_text(text, true, text.size()).read.outcome, Outcome::Read) << "at the bound";
    const auto over = read_text(text, true, text.size() - 1);
    EXPECT_EQ(over.read.outcome, Outcome::OverBound) << "a byte over it";
    EXPECT_TRUE(over.files.empty()) << "nothing of a journal over the bound is handed on";
}

// The second pass trusts the first only for where a file starts: what it finds
// there must still be a whole string.
TEST(JournalReader, ReadsAFileOnlyWhereAWholeStringStands) {
    const auto text = journal_with("\"abc\"");
    const auto at = text.find("\"abc\"");
    struct Case {
        std::uint64_t at;
        Outcome outcome;
        std::string why;
    };
    const Case cases[] = {
        {at, Outcome::Read, "where the string starts"},
        {at + 1, Outcome::NotJson, "inside it"},
        {0, Outcome::NotJson, "where no string starts"},
        {text.size() - 3, Outcome::NotJson, "a string cut short by the end"},
    };
    const int fd = ::memfd_create("journal", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> files;
        const std::uint64_t starts[] = {c.at};
        const auto read = profile_files::read_journal_files(fd, 1ull << 30, starts,
                                                            [&](std::size_t, std::string bytes) { files.push_back(bytes); });
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(files, c.outcome == Outcome::Read ? std::vector<std::string>{"abc"} : std::vector<std::string>{});
    }
    ::close(fd);
}
