// Running out of memory while the strict reader holds a half-built tree: every
// allocation from the Nth on fails, for N spread over the whole read, and each
// read answers with an error while the process goes on. This executable
// replaces the global allocator for its own thread.

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_fail_from = NEVER;
thread_local std::int64_t t_live = 0;

void* counted(std::size_t size) {
    if (t_allocations++ >= t_fail_from) throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++t_live;
    return p;
}

void uncounted(void* p) {
    if (!p) return;
    --t_live;
    std::free(p);
}

}  // namespace

// The library's array, sized and no-throw forms call these two.
void* operator new(std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }

namespace {

using base::json::Json;

struct Read {
    std::optional<AppError> error;  // none when it read the text
    std::size_t allocations;        // those of the read itself, not of freeing what it gave
};

Read read(const std::string& text, bool unique, std::size_t fail_from) {
    std::optional<Result<Json>> value;
    std::optional<Result<base::json::Document>> doc;
    Read out;
    {
        // Allocations work again however the read ends.
        struct Limit {
            std::size_t& count;
            Limit(std::size_t from, std::size_t& count) : count(count) { t_allocations = 0, t_fail_from = from; }
            ~Limit() { t_fail_from = NEVER, count = t_allocations; }
        } limit(fail_from, out.allocations);
        if (unique) value.emplace(base::json::parse_unique(text));
        else doc.emplace(base::json::parse(text));
    }
    if (value && !*value) out.error = std::move(*value).error();
    if (doc && !*doc) out.error = std::move(*doc).error();
    return out;
}

// The first few, the last few and `spread` between.
std::vector<std::size_t> failure_points(std::size_t total, std::size_t spread) {
    std::vector<std::size_t> points;
    for (std::size_t n = 0; n < std::min<std::size_t>(total, 16); ++n) points.push_back(n);
    for (std::size_t i = 1; i < spread; ++i) points.push_back(total * i / spread);
    for (std::size_t n = total > 16 ? total - 16 : 0; n < total; ++n) points.push_back(n);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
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
