// Running out of memory while the strict reader holds a half-built tree: every
// allocation from the Nth on fails, for N spread over the whole read, and each
// read answers with an error while the process goes on. This executable
// replaces the global allocator for its own thread.

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/failing_allocator.hpp"

namespace {

using base::json::Json;
using namespace testsupport::memory;

struct Read {
    std::optional<AppError> error;  // none when it read the text
    std::size_t allocations;        // those of the read itself, not of freeing what it gave
};

Read read(const std::string& text, bool unique, std::size_t fail_from) {
    std::optional<Result<base::json::Document>> doc;
    Read out;
    {
        // Allocations work again however the read ends.
        FailFrom limit(fail_from, out.allocations);
        doc.emplace(unique ? base::json::parse_unique(text) : base::json::parse(text));
    }
    if (!*doc) out.error = std::move(*doc).error();
    return out;
}

std::string elements(std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ",";
        // Mostly numbers, which the array holds in place; now and then a string past the short-string
        // buffer or an object, each allocated on its own.
        if (i % 1000 == 0) text += R"({"name":"session","value":"a value past the short buffer"})";
        else if (i % 10 == 0) text += R"("element number )" + std::to_string(i) + "\"";
        else text += char('0' + i % 10);
    }
    return text + "]";
}

// `depth` objects, each with members of every kind beside the next one down, and a repeat at the bottom:
// nested `depth` + 2 deep.
std::string deep(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level)
        text += R"({"text":"a string past the short buffer","list":[1,"two",{"three":3}],"next":)";
    text += R"({"k":1,"k":2})";
    return text + std::string(depth, '}');
}

}  // namespace

TEST(StrictJsonMemory, AFailedAllocationIsAnErrorAndTheHalfBuiltTreeIsFreed) {
    const auto limit = base::json::MAX_DEPTH;
    const auto array = elements(100000);
    struct Case {
        std::string text;
        bool unique;
        std::size_t spread;                     // failure points between the first few and the last few
        std::optional<std::string_view> whole;  // how the error starts when no allocation fails; none when it reads
        std::string_view why;
    };
    const Case cases[] = {
        {array, false, 300, std::nullopt, "a 100,000-element array"},
        {array + " x", false, 30, "json: [json.exception.parse_error.101]",
         "a syntax error after the whole array: its message is written while the tree is held (the array "
         "before it is swept above)"},
        {deep(limit - 2), false, 300, std::nullopt, "objects as deep as allowed, a repeat at the bottom"},
        {deep(limit - 2), true, 300, "json: duplicate field `k`", "the duplicate's message is written while the tree is held"},
        {deep(limit - 1), false, 300, "json: recursion limit exceeded", "one level too deep, refused with the tree held"},
        {R"({"x":)" + array + R"(,"x":1})", false, 30, std::nullopt, "a repeated key whose first value is the array"},
        {R"({"x":)" + array + R"(,"x":1})", true, 30, "json: duplicate field `x`",
         "the same, refused as a duplicate by the unique reader"},
        {R"({"x":{"list":)" + array + R"(},"x":1})", false, 30, std::nullopt,
         "a repeated key whose first value is an object holding the array"},
        {R"({"x":{"list":)" + array + R"(},"x":1})", true, 30, "json: duplicate field `x`",
         "the same, refused as a duplicate by the unique reader"},
    };
    const auto out_of_memory = AppError::json("out of memory");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto whole = read(c.text, c.unique, NEVER);
        EXPECT_EQ(bool(whole.error), bool(c.whole)) << (whole.error ? whole.error->text() : "read");
        if (whole.error && c.whole) EXPECT_TRUE(whole.error->text().starts_with(*c.whole)) << whole.error->text();

        for (auto n : failure_points(whole.allocations, c.spread)) {
            const auto live = t_live;
            const auto answer = read(c.text, c.unique, n);
            const auto at = [&] {
                return "allocation " + std::to_string(n) + " of " + std::to_string(whole.allocations) + " failed: ";
            };
            if (answer.error != out_of_memory) {
                ADD_FAILURE() << at() << (answer.error ? answer.error->text() : "read");
                break;
            }
            if (t_live != live) {
                ADD_FAILURE() << at() << t_live - live << " left allocated";
                break;
            }
        }
    }
}

// A value read whole and dropped when memory has run out is freed all the same
// (in a child process: the library's freeing would end it).
TEST(StrictJsonMemoryDeathTest, AValueReadIsDroppedWhileEveryAllocationFails) {
    const auto text = R"({"list":)" + elements(100000) + "}";
    struct Case {
        bool unique;
        bool as_tree;  // the list taken out of the document and held as a tree of its own
        std::string_view why;
    };
    const Case cases[] = {
        {false, false, "the document of `parse`"},
        {true, false, "the document of `parse_unique`"},
        {true, true, "a member of it handed on as a tree, then assigned over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(
            {
                std::optional<Result<base::json::Document>> doc;
                doc.emplace(c.unique ? base::json::parse_unique(text) : base::json::parse(text));
                if (!*doc || !(*doc)->value.is_object()) std::exit(2);
                std::optional<base::json::Tree> tree;
                if (c.as_tree) tree.emplace(std::move((*doc)->value["list"]));
                std::size_t tried = 0;
                {
                    FailFrom nothing(0, tried);
                    doc.reset();
                    if (tree) *tree = base::json::Tree();
                }
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}
