/*
 * Pins what the strict reader returns: the value a plain parse gives, and beside it JSON pointers
 * to the keys that were repeated. `parse` accepts repeats and records them, while `parse_unique`
 * turns a repeat into an error. Replacing a value also discards the repeats recorded inside it,
 * and taking a member out carries along only the repeats below it. Nesting beyond MAX_DEPTH is
 * refused with an error.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using base::json::Json;

// A document comes only from the strict reader: a plain parse cannot pass for one.
static_assert(!std::is_constructible_v<base::json::Document, Json>);
static_assert(!std::is_default_constructible_v<base::json::Document>);

namespace {

// A depth of 3 gives `[[[]]]`: the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A depth of 2 gives `{"a":{"a":1}}`. The number at the bottom adds no level, so the depth equals
// the count of objects.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

}  // namespace

TEST(StrictJson, ValueIsThePlainReadersAndRepeatedKeysLieBesideIt) {
    using Pointers = std::vector<std::string>;
    struct Case { std::string_view text; Pointers repeated; std::string_view why; };
    // For the row ending in "/a", "/a/e": the second "b" drops "/a/b/c" and records "/a/b", then
    // "/a/b/d" follows. The second "a" drops both of these, records "/a", and its own value adds
    // "/a/e". A key seen three times is listed twice, once for each occurrence after the first.
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}, "nothing repeated"},
        {R"({"a":1,"a":2})", {"/a"}, "a repeated key keeps its last value"},
        {R"({"a":{"b":1,"b":2},"c":[1,{"d":true,"d":false}]})", {"/a/b", "/c/1/d"}, "nested objects and arrays"},
        {R"({"x/y~":{"k":1,"k":2}})", {"/x~1y~0/k"}, "pointer tokens are escaped"},
        {R"({"a":{"b":1,"b":2},"a":3})", {"/a"}, "a replaced value takes its own repeats with it"},
        {R"({"a":{"b":{"c":1,"c":2},"b":{"d":1,"d":2}},"a":{"e":1,"e":2}})", {"/a", "/a/e"},
         "a replaced value takes the repeats of values replaced inside it"},
        {R"({"a":{"b":{"c":1,"c":2},"b":{"d":1,"d":2}},"f":[{"g":1,"g":2}]})", {"/a/b", "/a/b/d", "/f/0/g"},
         "only the replaced value's repeats go, the new value's and its siblings' stay"},
        {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}, "each repeat is listed"},
        {"{\"\\u0000repeated\":[\"a\"],\"a\":1}", {}, "no key is special, not even a NUL-led one"},
        {R"([{"a":1},{"a":2}])", {}, "equal keys in different objects are no repeat"},
        {R"("text")", {}, "a scalar document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto doc = base::json::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().text();
        EXPECT_EQ(doc->value, Json::parse(c.text)) << "written back out, the document holds only what was sent";
        // The vectors are compared in order, so the order in which repeats are listed is part of
        // what is checked.
        EXPECT_EQ(doc->repeated(), c.repeated);
    }

    auto doc = base::json::parse(R"({"a":{"b":1,"b":2,"c/d":1,"c/d":2,"e":{"b":1,"b":1}},"b":1,"b":2})");
    ASSERT_TRUE(doc);
    // `repeated_in` answers for one object only and gives plain key names: "c/d" appears
    // unescaped, and the repeat inside "e" shows up only when "/a/e" is asked for.
    EXPECT_EQ(doc->repeated_in("/a"), (std::vector<std::string>{"b", "c/d"}));
    EXPECT_EQ(doc->repeated_in(""), (std::vector<std::string>{"b"}));
    EXPECT_EQ(doc->repeated_in("/a/e"), (std::vector<std::string>{"b"}));
    // A pointer that leads nowhere gives an empty list, not an error.
    EXPECT_TRUE(doc->repeated_in("/x").empty());
}

TEST(StrictJson, ManyRepeatsOfOneKeyAreEachListed) {
    // Every repeat once, at a cost that does not grow with the repeats before it.
    constexpr std::size_t n = 80000;
    std::string text = "{";
    // Each of the 80,000 objects repeats "x" as well, and each is replaced by the next "k". With
    // the final 0 there are 80,001 occurrences, hence 80,000 entries "/k" and none for "/k/x".
    for (std::size_t i = 0; i < n; ++i) text += R"("k":{"x":1,"x":2},)";
    text += R"("k":0})";
    auto doc = base::json::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->value, Json::parse(R"({"k":0})"));
    EXPECT_EQ(doc->repeated(), std::vector<std::string>(n, "/k"));
}

TEST(StrictJson, AMemberTakenOutKeepsOnlyTheRepeatsBelowIt) {
    // "argsx" shares its first letters with "args", so picking repeats by bare text prefix would
    // wrongly include "/argsx/z". The repeat of "cmd" belongs to the outer object and stays
    // behind.
    auto doc = base::json::parse(R"({"cmd":"x","cmd":"y","args":{"id":1,"id":2,"input":{"k":1,"k":2}},"argsx":{"z":1,"z":2}})");
    ASSERT_TRUE(doc);
    // The call consumes the document, so `doc` is not used afterwards. Pointers are rebased on the
    // member: "/args/id" becomes "/id".
    auto args = std::move(*doc).take_member("args", Json::object());
    EXPECT_EQ(args.value, Json::parse(R"({"id":2,"input":{"k":2}})"));
    EXPECT_EQ(args.repeated(), (std::vector<std::string>{"/id", "/input/k"}));

    auto bare = base::json::parse(R"({"cmd":"x"})");
    ASSERT_TRUE(bare);
    // Without such a member the second argument becomes the value, with no repeats.
    auto absent = std::move(*bare).take_member("args", Json::object());
    EXPECT_EQ(absent.value, Json::object());
    EXPECT_FALSE(absent.any_repeated());
}

TEST(StrictJson, NestingIsBoundedBeforeAnyReaderRecurses) {
    const auto limit = base::json::MAX_DEPTH;
    struct Case { std::string text; bool ok; std::string_view why; };
    // The bound is inclusive, so MAX_DEPTH levels pass and one more fails. Taking it from the
    // header keeps these rows right if it changes.
    const Case cases[] = {
        {nested_arrays(limit), true, "arrays at the bound"},
        {nested_objects(limit), true, "objects at the bound"},
        {nested_arrays(limit + 1), false, "one array too deep"},
        {nested_objects(limit + 1), false, "one object too deep"},
        {nested_arrays(100000), false, "100,000 arrays do not exhaust the stack"},
        {nested_objects(100000), false, "100,000 objects do not exhaust the stack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto doc = base::json::parse(c.text);
        EXPECT_EQ(bool(doc), c.ok);
        if (!doc) EXPECT_EQ(doc.error(), AppError::json("recursion limit exceeded"));
    }
}

TEST(StrictJson, SyntaxErrorsAndTheUniqueReader) {
    // In turn: a text cut short, an empty one, extra text after a whole value, and a trailing
    // comma. Only the error code is compared, leaving the message free.
    for (std::string_view bad : {R"({"a":)", "", "{} x", "[1,]"}) {
        SCOPED_TRACE(bad);
        auto doc = base::json::parse(bad);
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().code(), ErrorCode::Json);
    }
    // The message names the bare key, not its pointer, and a repeat inside a nested object is
    // enough to refuse the whole text.
    EXPECT_EQ(base::json::parse_unique(R"({"a":{"b":1,"b":2}})").error(), AppError::json("duplicate field `b`"));
    EXPECT_EQ(base::json::parse_unique(R"({"a":{"b":1},"c":2})").value().value, Json::parse(R"({"a":{"b":1},"c":2})"));
}
