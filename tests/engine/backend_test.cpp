/*
 * Checks how the engine is chosen from an environment value and a setting, and which log lines
 * that choice leaves. A table drives select_from with both strings and compares the selection and
 * the complete log, so the order and wording of the lines are part of the contract. The second
 * test fixes the display names and source words that those lines are built from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backend.hpp"

using namespace engine::backend;

TEST(EngineSelectFrom, OverridesAndTheirLogLines) {
    struct Case {
        std::string_view why;
        std::string env;
        std::string setting;
        Selection expected;
        std::vector<std::string> log;
    };
    // The result whenever neither string names an engine.
    const Selection host{Backend::Cloak, SelectionSource::SourceHost};
    // The environment wins over the setting, yet both are checked, and complaints come before the
    // line for the choice. With "x" and "cloak", the "x" is reported as unknown, then the setting
    // selects Cloak. Surrounding blanks are dropped and blank values are silent. Both fp_chromium
    // and fpchromium are accepted, in lower case only.
    const Case cases[] = {
        {"nothing set", "", "", host, {}},
        {"blanks only", " \t", "\n", host, {}},
        {"env with blanks and a newline", "  fp_chromium \n", "", {Backend::FpChromium, SelectionSource::SourceEnv},
         {"engine override (env): running Fingerprint Chromium instead of the host default CloakBrowser"}},
        {"matching is case-sensitive", "FPCHROMIUM", "FPCHROMIUM", host,
         {R"(ignoring unknown engine override "FPCHROMIUM" from env (expected fp_chromium|cloak))",
          R"(ignoring unknown engine override "FPCHROMIUM" from config (expected fp_chromium|cloak))"}},
        {"env naming the host default still logs the override", "cloak", "cloak",
         {Backend::Cloak, SelectionSource::SourceEnv},
         {"engine override (env): running CloakBrowser instead of the host default CloakBrowser"}},
        {"setting alone", "", "fp_chromium", {Backend::FpChromium, SelectionSource::SourceConfig},
         {"engine override (config): running Fingerprint Chromium instead of the host default CloakBrowser"}},
        {"setting naming no engine", "", "chrome", host,
         {R"(ignoring unknown engine override "chrome" from config (expected fp_chromium|cloak))"}},
        {"setting is tested also when env chose", "fpchromium", "chrome",
         {Backend::FpChromium, SelectionSource::SourceEnv},
         {R"(ignoring unknown engine override "chrome" from config (expected fp_chromium|cloak))",
          "engine override (env): running Fingerprint Chromium instead of the host default CloakBrowser"}},
        {"env naming no engine falls to the setting", "x", "cloak", {Backend::Cloak, SelectionSource::SourceConfig},
         {R"(ignoring unknown engine override "x" from env (expected fp_chromium|cloak))",
          "engine override (config): running CloakBrowser instead of the host default CloakBrowser"}},
        {"quotes, backslashes and controls are escaped", "a\"b\\c\td\x01", "", host,
         {R"(ignoring unknown engine override "a\"b\\c\td\u{1}" from env (expected fp_chromium|cloak))"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh list for each case, so lines from an earlier one cannot slip into the
        // comparison.
        std::vector<std::string> log;
        EXPECT_EQ(select_from(c.env, c.setting, &log), c.expected);
        // Exact equality also fails on an extra line, which matters for the cases that must log
        // nothing.
        EXPECT_EQ(log, c.log);
    }
}

// These texts appear in the log lines above, for example "engine override (env): running
// CloakBrowser", so changing one changes the log too.
TEST(EngineBackend, FixedValuesPerEngine) {
    EXPECT_EQ(display_name(Backend::Cloak), "CloakBrowser");
    EXPECT_EQ(display_name(Backend::FpChromium), "Fingerprint Chromium");
    EXPECT_EQ(source_text(SelectionSource::SourceHost), "host");
    EXPECT_EQ(source_text(SelectionSource::SourceConfig), "config");
    EXPECT_EQ(source_text(SelectionSource::SourceEnv), "env");
}
