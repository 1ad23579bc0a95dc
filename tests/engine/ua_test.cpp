/*
 * Checks the JSON override that build_override makes from a user agent and an optional language
 * list. One golden test compares the whole serialized text, a table varies the user agent and
 * looks at the fields derived from it, and the last test covers missing and blank inputs. The
 * result is optional, so it is asserted to hold a value before fields are read from it.
 */
#include <gtest/gtest.h>

#include "engine/ua.hpp"

using engine::ua::build_override;

namespace {
// Serves both as the input and inside the expected text, so the golden test also shows that the
// user agent passes through unchanged.
constexpr std::string_view MAC_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.71 "
    "Safari/537.36";
}

TEST(EngineUa, GoldenOverrideWithKeysInByteOrder) {
    auto o = build_override(std::string(" ") + std::string(MAC_UA) + "\n", " de-DE,de,en-US,en ");
    ASSERT_TRUE(o);
    // Comparing the dumped text pins key order as well as values. The space, the newline and the
    // blanks around the languages must be trimmed away.
    EXPECT_EQ(o->dump(),
              R"({"acceptLanguage":"de-DE,de,en-US,en","platform":"MacIntel","userAgent":")" + std::string(MAC_UA) +
                  R"(","userAgentMetadata":{"architecture":"x86","bitness":"64","brands":[)"
                  R"({"brand":"Chromium","version":"120"},{"brand":"Google Chrome","version":"120"},)"
                  R"({"brand":"Not_A Brand","version":"24"}],"fullVersion":"120.0.6099.71","fullVersionList":[)"
                  R"({"brand":"Chromium","version":"120.0.6099.71"},{"brand":"Google Chrome","version":"120.0.6099.71"},)"
                  R"({"brand":"Not_A Brand","version":"24.0.0.0"}],"mobile":false,"model":"","platform":"macOS",)"
                  R"("platformVersion":"14.0.0","wow64":false}})");
}

TEST(EngineUa, PlatformAndVersionRules) {
    struct Case {
        std::string_view why;
        std::string_view ua;
        // platform is the top-level value and hint the one in userAgentMetadata, as with Win32 and
        // Windows. major is the part of full before the first dot, so 99.1 gives 99.
        std::string_view platform, hint, platform_version, major, full;
    };
    // A digit has to follow Chrome/ for the version to count: Chrome/.5 falls back to 146.0.0.0.
    const Case cases[] = {
        {"windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/131.0.1.2 Safari", "Win32", "Windows", "15.0.0",
         "131", "131.0.1.2"},
        {"windows wins over mac", "X (Windows NT 10.0; Macintosh) Chrome/99.1", "Win32", "Windows", "15.0.0", "99",
         "99.1"},
        {"Macintosh alone is macOS", "Mozilla/5.0 (Macintosh) Chrome/100.0", "MacIntel", "macOS", "14.0.0", "100",
         "100.0"},
        {"anything else is Linux", "Mozilla/5.0 (X11; Linux x86_64) Chrome/125.0.0.0", "Linux x86_64", "Linux", "",
         "125", "125.0.0.0"},
        {"no Chrome/ gets the defaults", "Mozilla/5.0 (Macintosh) Version/17.0 Safari/605.1.15", "MacIntel", "macOS",
         "14.0.0", "146", "146.0.0.0"},
        {"Chrome/ followed by a letter", "Chrome/abc", "Linux x86_64", "Linux", "", "146", "146.0.0.0"},
        {"Chrome/ followed by a dot", "Chrome/.5", "Linux x86_64", "Linux", "", "146", "146.0.0.0"},
        {"version without a dot", "Chrome/120 Safari", "Linux x86_64", "Linux", "", "120", "120"},
        {"only the first Chrome/ counts", "Chrome/1.2 Chrome/3.4", "Linux x86_64", "Linux", "", "1", "1.2"},
        {"the version run stops at other characters", "Chrome/1.2.3-beta", "Linux x86_64", "Linux", "", "1",
         "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto o = build_override(c.ua, std::nullopt);
        ASSERT_TRUE(o);
        EXPECT_EQ((*o)["platform"], c.platform);
        const auto& m = (*o)["userAgentMetadata"];
        EXPECT_EQ(m["platform"], c.hint);
        EXPECT_EQ(m["platformVersion"], c.platform_version);
        EXPECT_EQ(m["brands"][0]["version"], c.major);
        EXPECT_EQ(m["brands"][1]["version"], c.major);
        EXPECT_EQ(m["fullVersion"], c.full);
        EXPECT_EQ(m["fullVersionList"][1]["version"], c.full);
        // No language was passed, so the key must be absent, not null or empty.
        EXPECT_FALSE(o->contains("acceptLanguage"));
    }
}

TEST(EngineUa, AbsentOrBlankInputs) {
    EXPECT_EQ(build_override(std::nullopt, "en"), std::nullopt);
    EXPECT_EQ(build_override("", "en"), std::nullopt);
    EXPECT_EQ(build_override(" \t\n", "en-US,en"), std::nullopt);
    // A blank language list drops only its own key; a blank user agent drops the whole override.
    auto blank_lang = build_override("UA", "  ");
    ASSERT_TRUE(blank_lang);
    EXPECT_FALSE(blank_lang->contains("acceptLanguage"));
    EXPECT_EQ((*blank_lang)["userAgent"], "UA");
}
