// The asset table's own rules: the policy of a page, and a stored file that
// does not decode.
#include <gtest/gtest.h>

#include <string>

#include "desktop/assets.hpp"

namespace {

TEST(Assets, ThePolicyGetsTheHashesInScriptSrcOnly) {
    const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
    struct Case {
        std::string_view policy;
        std::string_view expected;
        std::string_view why;
    };
    // Only script-src gains sources, and it keeps its place among the directives. In the last row
    // the doubled space shrinks to one, the empty piece after the final semicolon vanishes, and
    // the added script-src starts from 'self' before it takes the hashes.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'", "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'",
         "appended after the configured sources"},
        {"script-src https://x; img-src data:", "script-src 'self' https://x 'sha256-a' 'sha256-b'; img-src data:",
         "'self' comes first when it is missing"},
        {"  default-src  'self' ;img-src data:;", "default-src 'self'; img-src data:; script-src 'self' 'sha256-a' 'sha256-b'",
         "loose spacing is normalised; a missing script-src is added"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(desktop::extend_policy(c.policy, hashes), c.expected);
    }
}

TEST(Assets, AFileThatDoesNotDecodeIsNotFoundAndTheIndexAnswers) {
    constexpr std::string_view index = "<!doctype html><script>go()</script>";
    const desktop::AssetEntry files[] = {
        // Brotli's encoding of an empty stream is one byte (6); these bytes are no stream at all.
        {"/broken.js", "\xff\xff\xff\xff", desktop::AssetEncoding::Brotli},
        {"/index.html", index, desktop::AssetEncoding::Plain},
    };
    const std::string_view scripts[] = {"'sha256-s'"};
    const std::string_view page[] = {"'sha256-p'"};
    // The hashes in scripts belong to the table as a whole, those in page to /index.html alone.
    // The policy served with that page carries both, the table's first.
    const desktop::PageScripts pages[] = {{"/index.html", page}};
    desktop::AssetTable table({files, scripts, pages}, "script-src 'self'");

    // lookup reports on the asked path itself and finds nothing usable; resolve goes on to the
    // index, as its key and bytes show.
    EXPECT_FALSE(table.lookup("/broken.js").has_value());
    auto served = table.resolve("/broken.js");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->bytes, index);
    EXPECT_EQ(served->policy, "script-src 'self' 'sha256-s' 'sha256-p'");

    // The same files and hashes as before: hashes extend a configured policy but do not bring one
    // about.
    desktop::AssetTable unpoliced({files, scripts, pages}, "");
    EXPECT_FALSE(unpoliced.resolve("/")->policy.has_value()) << "no configured policy, no header";
}

}  // namespace
