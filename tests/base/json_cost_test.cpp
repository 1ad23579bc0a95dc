// What reading an outside text costs the strict reader: its results for texts
// shaped to be expensive (long keys above many values) are the plain rules',
// and what it allocates stays within a few times the text beside the document
// itself; the masking of a stored check whose "&" is no escape costs about its
// text. This executable counts every allocation of its own thread.

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/masking.hpp"

namespace {

thread_local std::size_t t_allocated = 0;

void* counted(std::size_t size) {
    t_allocated += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using base::json::Json;
using Keys = std::vector<std::string>;

// Bytes the reader may allocate per byte of text, beyond what the document itself takes.
constexpr std::size_t FEW = 8;

template <class F>
std::size_t allocated_by(F&& f) {
    const auto before = t_allocated;
    f();
    return t_allocated - before;
}

const std::string K(100000, 'k');

std::string times(std::size_t n, const std::string& member) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + member;
    return out;
}

std::string numbered(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return out;
}

// 40 levels, each named by its own 10,000-character key; returns the text and the innermost object's pointer.
std::pair<std::string, std::string> deep(std::string_view inner) {
    std::string text, pointer;
    for (int level = 0; level < 40; ++level) {
        const std::string key(10000, char('a' + level % 26));
        text += "{\"" + key + "\":";
        pointer += "/" + key;
    }
    return {text + "{" + std::string(inner) + "}" + std::string(40, '}'), pointer};
}

struct Place {
    std::string pointer;
    Keys keys;  // what `repeated_in` answers there
};

struct Case {
    std::string text;
    std::vector<Place> places;
    std::optional<std::string> unique_error;  // parse_unique's message; none when it reads the text
    std::string_view why;
};

}  // namespace

TEST(StrictJsonCost, ExpensiveShapesReadAsTodayAtTheCostOfTheirText) {
    const auto [deep_text, deep_pointer] = deep(times(1000, R"("a":0)"));
    const Case cases[] = {
        {"{\"" + K + "\":{" + times(1000, R"("a":0)") + "}}", {{"/" + K, Keys(999, "a")}, {"", {}}},
         "duplicate field `a`", "repeats under a long key"},
        {"{\"" + K + "\":{" + numbered(1000) + "}}", {{"/" + K, {}}}, std::nullopt, "unique keys under a long key"},
        {"{\"" + K + "\":[" + times(5000, "0") + "]}", {{"/" + K, {}}}, std::nullopt, "array elements under a long key"},
        {"{\"" + K + "\":[" + times(500, R"({"a":0,"a":1})") + "]}",
         {{"/" + K + "/0", {"a"}}, {"/" + K + "/499", {"a"}}, {"/" + K + "/500", {}}, {"/" + K + "/01", {}}},
         "duplicate field `a`", "repeats in each element under a long key"},
        {"{\"" + K + "\":0,\"" + K + "\":1,\"" + K + "\":2}", {{"", {K, K}}}, "duplicate field `" + K + "`",
         "a long key repeated"},
        {deep_text, {{deep_pointer, Keys(999, "a")}, {deep_pointer.substr(0, 10001), {}}}, "duplicate field `a`",
         "long keys at every level of a deep nesting"},
        {"{\"" + K + "\":{" + times(500, R"("a":0)") + "},\"" + K + "\":{" + times(500, R"("b":0)") + "}}",
         {{"", {K}}, {"/" + K, Keys(499, "b")}}, "duplicate field `" + K + "`",
         "a replaced value under a long key takes its repeats with it"},
        {"{\"x/y~" + K + "\":{" + times(1000, R"("k":1)") + "}}", {{"/x~1y~0" + K, Keys(999, "k")}, {"/x/y~" + K, {}}},
         "duplicate field `k`", "a long key's pointer is escaped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto plain_cost = allocated_by([&] { auto value = Json::parse(c.text); });
        const auto bound = plain_cost + FEW * c.text.size();

        std::optional<Result<base::json::Document>> doc;
        const auto cost = allocated_by([&] { doc.emplace(base::json::parse(c.text)); });
        ASSERT_TRUE(*doc) << (*doc).error().text();
        EXPECT_LE(cost, bound) << "parse allocated " << cost << " bytes for " << c.text.size();
        EXPECT_EQ((*doc)->value, Json::parse(c.text));
        for (const auto& place : c.places) EXPECT_EQ((*doc)->repeated_in(place.pointer), place.keys) << place.pointer.size();

        std::optional<Result<base::json::Document>> unique;
        const auto unique_cost = allocated_by([&] { unique.emplace(base::json::parse_unique(c.text)); });
        EXPECT_LE(unique_cost, bound) << "parse_unique allocated " << unique_cost << " bytes for " << c.text.size();
        if (c.unique_error) {
            ASSERT_FALSE(*unique);
            EXPECT_EQ((*unique).error(), AppError::json(*c.unique_error));
        } else {
            ASSERT_TRUE(*unique);
            EXPECT_EQ((*unique)->value, Json::parse(c.text));
        }
    }
}

TEST(StrictJsonCost, AMemberTakenOutKeepsItsRepeatsAtTheCostOfItsText) {
    const auto text = "{\"cmd\":\"c\",\"args\":{\"" + K + "\":{" + times(1000, R"("a":0)") + "}}}";
    auto doc = base::json::parse(text);
    ASSERT_TRUE(doc);
    std::optional<base::json::Document> args;
    const auto cost = allocated_by([&] { args.emplace(std::move(*doc).take_member("args", Json::object())); });
    EXPECT_LE(cost, FEW * text.size());
    EXPECT_EQ(args->repeated_in("/" + K), Keys(999, "a"));
    EXPECT_TRUE(args->repeated_in("").empty());
}

// US residential exits answer "AT&T": an "&" that begins no reference must not cost a decoded view.
TEST(MaskingCost, AStoredCheckWhoseAmpersandsAreNoEscapesCostsAtMostTwiceItsText) {
    const base::Credentials secret{"u7", "s3cret!!"};
    const std::string check =
        R"({"ok":true,"message":null,"ip":"203.0.113.7","country":"United States","country_code":"US",)"
        R"("city":"Dallas","isp":"AT&T Services, Inc.","org":"AT&T Enterprises, LLC","asn":7018,)"
        R"("timezone":"America/Chicago","latitude":32.78,"longitude":-96.8})";
    const std::string cases[] = {
        check,
        R"({"ok":true,"isp":"R&D &amp Q&A &","org":"&","message":"Tom & Jerry &#","city":"&x;"})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        std::string masked;
        const auto cost = allocated_by([&] { masked = base::without_secrets_in_json(text, std::span(&secret, 1)); });
        EXPECT_EQ(masked, text);
        EXPECT_LE(cost, 2 * text.size());
    }
}
