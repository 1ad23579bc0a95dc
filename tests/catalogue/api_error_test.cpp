/*
 * Follows an AppError from its making to the code-and-message object that ApiError writes as JSON.
 * Along the way it checks the text built from system and parser errors and how TRY hands an error
 * up through nested calls. The last test ties this to the type catalogue: the variant names
 * registered for ErrorCode include the code strings that the JSON carries.
 */
#include <gtest/gtest.h>

#include "catalogue/types.hpp"
#include "base/result.hpp"
#include "catalogue/api_error.hpp"

TEST(AppError, SerializesAsApiErrorForEveryVariant) {
    struct Case {
        AppError error;
        std::string_view json;
    };
    // The db, io and json errors put their category before the message; msg and not_found leave it
    // as given. For other, the list holds the added contexts, outermost first, and the first of
    // them is shown: "root cause" stays out of the JSON unless the list is empty.
    const Case cases[] = {
        {AppError::msg("name is required"), R"j({"code":"internal","message":"name is required"})j"},
        {AppError::not_found("profile 7 not found"), R"j({"code":"not_found","message":"profile 7 not found"})j"},
        {AppError::db("no such table: x"), R"j({"code":"db","message":"db: no such table: x"})j"},
        {AppError::io("Permission denied (os error 13)"), R"j({"code":"io","message":"io: Permission denied (os error 13)"})j"},
        {AppError::json("expected value at line 1 column 1"), R"j({"code":"json","message":"json: expected value at line 1 column 1"})j"},
        {AppError::other({"root cause", {"outermost", "middle"}}), R"j({"code":"internal","message":"outermost"})j"},
        {AppError::other({"only message", {}}), R"j({"code":"internal","message":"only message"})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(catalogue::ApiError::from(c.error).to_json().dump(), c.json);
    }
}

TEST(AppError, IoAndJsonCausesKeepTheirText) {
    auto io = AppError::io_errno(ENOENT);
    EXPECT_EQ(io.text(), "io: No such file or directory (os error 2)");

    try {
        // The name in the braces lacks its quotes, so parse has to throw; reaching the FAIL below
        // means that it did not.
        auto parsed = nlohmann::json::parse("{oops");
        (void)parsed;
        FAIL();
    } catch (const nlohmann::json::exception& e) {
        auto err = AppError::json(e.what());
        EXPECT_EQ(err.code(), ErrorCode::Json);
        EXPECT_TRUE(err.text().starts_with("json: ")) << err.text();
        // Only the prefix and the position are checked, as the rest of the sentence is the JSON
        // library's own wording.
        EXPECT_NE(err.text().find("line 1"), std::string::npos) << err.text();
    }
}

TEST(AppError, TryPropagatesAndUnwraps) {
    auto half = [](int n) -> Result<int> {
        if (n % 2) return fail("odd");
        return n / 2;
    };
    auto quarter = [&](int n) -> Result<int> {
        // TRY yields the value on success and otherwise returns the error from quarter at once.
        // For 8 the steps are 4, then 2. For 6 the first half gives 3, and the second call fails
        // with "odd", so the error comes from the TRY in the return statement.
        int h = TRY(half(n));
        return TRY(half(h));
    };
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().text(), "odd");
}

TEST(ErrorCatalogue, ErrorCodeRegisteredOnceAndReferencedByApiError) {
    catalogue::TypeCollection types;
    auto first = catalogue::error_code::type_reference(types);
    auto second = catalogue::error_code::type_reference(types);
    // Asking twice gives equal references and, as the size shows, a single entry.
    EXPECT_EQ(first, second);
    ASSERT_EQ(types.size(), 1u);

    const auto* named = types.find("radivedodere_roz::error", "ErrorCode");
    ASSERT_NE(named, nullptr);
    // The leading space is part of the stored doc text.
    EXPECT_EQ(named->doc, " Stable, machine-readable error category. Append-only — never renumber.");
    const auto& variants = std::get<catalogue::EnumShape>(named->shape).variants;
    // An ASSERT, because the loop and the index 4 below would read past the end of a shorter list.
    ASSERT_EQ(variants.size(), 5u);
    const char* names[] = {"internal", "not_found", "db", "io", "json"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(variants[i].name, names[i]);
    EXPECT_EQ(variants[4].doc, " (De)serialization error.");

    auto api = catalogue::api_error_description(types);
    ASSERT_EQ(api.fields.size(), 2u);
    EXPECT_EQ(api.fields[0].name, "code");
    EXPECT_EQ(api.fields[0].type, first);
    EXPECT_EQ(api.fields[1].name, "message");
    // Still one type: describing ApiError reuses the registered ErrorCode and does not add
    // ApiError itself to the collection.
    EXPECT_EQ(types.size(), 1u);
}
