#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = base::json;

TEST(StrictJson, RepeatedKeysAreReportedBesideTheDocument) {
    struct Case {
        std::string_view text;
        std::vector<std::string> repeated;
        std::string_view why;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}, "no repeats"},
        {R"({"a":1,"a":2})", {"/a"}, "top level"},
        {R"({"in":{"host":"x","host":"y"}})", {"/in/host"}, "nested object"},
        {R"([{"k":1},{"k":1,"k":2}])", {"/1/k"}, "object inside an array"},
        {R"({"a/b":1,"a/b":2,"c~":1,"c~":2})", {"/a~1b", "/c~0"}, "pointer escapes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().text();
        EXPECT_EQ(doc->repeated, c.repeated);
        EXPECT_EQ(doc->value.dump().find('\0'), std::string::npos) << "nothing hidden inside the value";
    }
    auto doc = json::parse(R"({"a/b":1,"a/b":2,"x":{"k":1,"k":3}})").value();
    EXPECT_EQ(doc.value["x"]["k"], 3) << "the last value is kept";
    EXPECT_EQ(doc.repeated_in(""), std::vector<std::string>{"a/b"});
    EXPECT_EQ(doc.repeated_in("/x"), std::vector<std::string>{"k"});
}

TEST(StrictJson, UniqueReaderNamesTheFirstRepeatedKey) {
    EXPECT_EQ(json::parse_unique(R"({"ip":"1","ip":"2"})").error().text(), "json: duplicate field `ip`");
    EXPECT_EQ(json::parse_unique(R"({"ip":"1"})").value()["ip"], "1");
}

TEST(StrictJson, DeepNestingIsRefusedNotRecursed) {
    auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(json::parse(nested(json::MAX_DEPTH, '[', ']')));
    for (std::size_t depth : {json::MAX_DEPTH + 1, std::size_t{100000}}) {
        auto deep = json::parse(nested(depth, '[', ']'));
        ASSERT_FALSE(deep) << depth;
        EXPECT_EQ(deep.error().text(), "json: recursion limit exceeded");
    }
    std::string objects;
    for (int i = 0; i < 30000; ++i) objects += R"({"a":)";
    objects += "1" + std::string(30000, '}');
    EXPECT_FALSE(json::parse(objects));
}

TEST(StrictJson, SyntaxErrorsAreJsonErrors) {
    auto bad = json::parse("{oops");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Json);
    EXPECT_NE(bad.error().text().find("line 1"), std::string::npos) << bad.error().text();
}
