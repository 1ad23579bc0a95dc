// The process-wide selection, which logs on its first call only: its own
// process, so that no other test has made that call before.
#include <gtest/gtest.h>

#include "engine/backend.hpp"
#include "logging/log.hpp"
#include "support/temp_dir.hpp"

using namespace engine::backend;

TEST(EngineSelection, FirstCallLogsBothIgnoredOverridesAndLaterCallsNothing) {
    // The settings loader copies VORNE_ENGINE into the `engine` setting, so both sources hold it.
    testsupport::ScopedEnv env("VORNE_ENGINE", " FPCHROMIUM\n");
    logging::Capture capture;
    EXPECT_EQ(selection(), (Selection{Backend::Cloak, SelectionSource::SourceHost}));
    auto lines = capture.matching("");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, R"(ignoring unknown engine override "FPCHROMIUM" from env (expected fp_chromium|cloak))");
    EXPECT_EQ(lines[1].message,
              R"(ignoring unknown engine override "FPCHROMIUM" from config (expected fp_chromium|cloak))");
    for (const auto& l : lines) {
        EXPECT_EQ(l.level, logging::Level::Warn);
        EXPECT_EQ(l.target, "radivedodere_roz::engine::backend");
    }

    testsupport::ScopedEnv later("VORNE_ENGINE", "fp_chromium");
    EXPECT_EQ(selection(), (Selection{Backend::FpChromium, SelectionSource::SourceEnv}))
        << "the choice is made again on every call";
    EXPECT_EQ(capture.records().size(), 2u) << "only the first call logs";
}
