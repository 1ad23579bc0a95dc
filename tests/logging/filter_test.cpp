/*
 * Checks how the log filter is chosen from an environment value and a stored setting, and when
 * console colour is on. Each row of the main table gives choose_filter an optional variable and a
 * callback that returns the setting, then probes the filter at five levels for two targets. The
 * callback notes that it ran, because the setting must stay unread when the variable decides.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "logging/setup.hpp"

using logging::Level;

namespace {

// Nested under the target that the directives name, so the rows also show that radivedodere_roz
// covers targets below it.
constexpr std::string_view OWN = "radivedodere_roz::supervisor";
constexpr std::string_view OTHER = "webkit::network";
constexpr std::string_view DEFAULT_SETTING = "radivedodere_roz=info,warn";

// Each row names the least severe level that passes for the application's own
// target and for another one (Off: nothing passes).
struct Case {
    // Unset differs from empty: an empty variable is accepted and silences both targets, an unset
    // one hands over to the setting.
    std::optional<std::string> env;
    std::string_view setting;
    Level own;
    Level other;
    bool setting_read;
    std::string_view console;  // what the choice prints on standard error
    std::string_view why;
};

}  // namespace

TEST(ChooseFilter, VariableFirstThenTheSettingLeniently) {
    // A bad piece rejects the whole variable but only itself in the setting:
    // radivedodere_roz=loud,warn still leaves warn in force.
    const Case cases[] = {
        {std::nullopt, DEFAULT_SETTING, Level::Info, Level::Warn, true, "", "default setting: own from info, others from warn"},
        {std::nullopt, "", Level::Error, Level::Error, true, "", "empty setting: every target at error only"},
        {std::nullopt, "debug", Level::Debug, Level::Debug, true, "", "a bare level applies to every target"},
        {std::nullopt, "radivedodere_roz=debug", Level::Debug, Level::Off, true, "", "a target directive alone drops all others"},
        {std::nullopt, "radivedodere_roz=loud,warn", Level::Warn, Level::Warn, true,
         "ignoring `radivedodere_roz=loud`: invalid level filter specified\n", "a bad piece of the setting is told and left out"},
        {std::nullopt, "radivedodere_roz=loud", Level::Error, Level::Error, true,
         "ignoring `radivedodere_roz=loud`: invalid level filter specified\n", "nothing usable left: error for every target"},
        {std::nullopt, "radivedodere_roz::supervisor=off,radivedodere_roz=debug,error", Level::Off, Level::Error, true, "",
         "the longer target decides, whatever the order"},
        {"radivedodere_roz=trace", "debug", Level::Trace, Level::Off, false, "", "a valid variable wins, the setting is not read"},
        {"radivedodere_roz=loud", DEFAULT_SETTING, Level::Info, Level::Warn, true, "", "an invalid variable is ignored silently"},
        {"debug,radivedodere_roz=nope", "error", Level::Error, Level::Error, true, "", "one bad piece invalidates the whole variable"},
        {"", DEFAULT_SETTING, Level::Off, Level::Off, false, "", "an empty variable keeps nothing at all"},
        {",,", DEFAULT_SETTING, Level::Off, Level::Off, false, "", "only commas: no directives either"},
    };
    const Level levels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        bool read = false;
        // Only the choice runs under the capture, so the text compared is its own; a rejected
        // variable must print nothing.
        testing::internal::CaptureStderr();
        auto filter = logging::choose_filter(c.env, [&] {
            read = true;
            return std::string(c.setting);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
        EXPECT_EQ(read, c.setting_read);
        for (auto level : levels) {
            SCOPED_TRACE(logging::level_name(level));
            // Levels grow from severe to verbose, with Off below Error. For Warn this expects
            // Error and Warn to pass and the other three to be refused; for Off it is false at
            // each level probed.
            EXPECT_EQ(filter.enabled(level, OWN), level <= c.own);
            EXPECT_EQ(filter.enabled(level, OTHER), level <= c.other);
        }
    }
}

TEST(ConsoleColour, OnlyANonEmptyNoColorTurnsItOff) {
    struct Row { std::optional<std::string> no_color; bool colour; std::string_view why; };
    const Row rows[] = {
        {std::nullopt, true, "unset"},
        {"", true, "set but empty counts as unset"},
        {"1", false, "any value"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(logging::console_colour(r.no_color), r.colour);
    }
}
