// Engine status, language preview, version and tracking through the invoke handler.

#include <gtest/gtest.h>

#include <string>

#include "support/invoke_support.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
using nlohmann::ordered_json;

namespace {

ordered_json langs(std::initializer_list<const char*> items) {
    auto out = ordered_json::array();
    for (auto i : items) out.push_back(i);
    return out;
}

// Reads up to 100 queued events. The tests delete what they have checked, so that the next check
// starts from an empty queue.
std::vector<store::analytics::QueuedEvent> queued(const CommandApp& c) {
    return c.store.take_analytics_batch(100).value();
}

}  // namespace

TEST(InfoCommands, PreviewLanguagesPrefersTheLocale) {
    CommandApp c;
    struct Case { std::string_view args; ordered_json reply; std::string_view why; };
    // A locale with a region gives itself, its bare language and then English: de-DE becomes
    // de-DE, de, en-US, en. The country counts only when the locale is absent, null or blank, and
    // a null reply means that neither gave a language, which is not an error.
    const Case cases[] = {
        {R"({"locale": "  fr-FR  "})", langs({"fr-FR", "fr", "en-US", "en"}), "locale trimmed"},
        {R"({"locale": "EN"})", langs({"EN"}), "en needs no English after it"},
        {R"({"locale": "de-DE", "countryCode": "us"})", langs({"de-DE", "de", "en-US", "en"}), "the country is not consulted"},
        {R"({"locale": "  ", "countryCode": " us "})", langs({"en-US", "en"}), "a blank locale falls to the country"},
        {R"({"locale": null, "countryCode": "US"})", langs({"en-US", "en"}), "null is none"},
        {R"({"countryCode": "usa"})", nullptr, "not two letters"},
        {R"({"countryCode": "xx"})", nullptr, "not in the table"},
        {R"({})", nullptr, "neither"},
        {R"({"country_code": "us"})", nullptr, "the snake_case key is not read"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.ok("preview_languages", k.args), k.reply);
    }
    // A number cannot be read as the locale, so the call fails with the plain string for bad
    // arguments and does not answer null.
    EXPECT_TRUE(c.error("preview_languages", R"({"locale": 5})").is_string());
}

TEST(InfoCommands, TrackQueuesTheEventWithItsProperties) {
    CommandApp c;
    struct Case { std::string_view args; std::string_view name; std::string_view props; std::string_view why; };
    // The props arrive as JSON text. Text that parses is queued in compact form with sorted keys,
    // so count before a becomes a before count. Text that does not parse is replaced by {} and the
    // event is still queued.
    const Case cases[] = {
        {R"({"name": "profile_created", "props": "{\"count\":3,\"a\":true}"})", "profile_created",
         R"({"a":true,"count":3})", "an object"},
        {R"({"name": "x", "props": "[1,2]"})", "x", "[1,2]", "an array queued unchanged"},
        {R"({"name": "x", "props": "null"})", "x", "null", "the text null is valid JSON"},
        {R"({"name": "x", "props": null})", "x", "{}", "props null"},
        {R"({"name": "x"})", "x", "{}", "props absent"},
        {R"({"name": "x", "props": "{oops"})", "x", "{}", "not JSON"},
        {R"({"name": "x", "props": "{} trailing"})", "x", "{}", "trailing garbage"},
        {R"({"name": "x", "props": ""})", "x", "{}", "empty text"},
        {R"({"name": "", "props": "1"})", "", "1", "an empty name is queued as it is"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.why);
        // The answer is null even where the props were replaced, so the caller cannot tell from it
        // that they were dropped.
        EXPECT_EQ(c.ok("track", k.args), nullptr);
        auto events = queued(c);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, k.name);
        EXPECT_EQ(events[0].props, k.props);
        // Empties the queue, so that the expected size of 1 in the next case counts only that
        // case's event.
        ASSERT_TRUE(c.store.delete_analytics_events({events[0].id}));
    }
    struct Bad { std::string_view args; std::string_view why; };
    // These fail while the arguments are read, unlike the unparsable texts above, which are still
    // text and therefore accepted.
    const Bad refused[] = {{R"({"props": "{}"})", "name missing"}, {R"({"name": 1})", "a number name"},
                           {R"({"name": "x", "props": {}})", "props as an object, not its text"}};
    for (const auto& k : refused) {
        SCOPED_TRACE(k.why);
        EXPECT_TRUE(c.error("track", k.args).is_string());
    }
    EXPECT_TRUE(queued(c).empty()) << "a refused call queues nothing";
}

TEST(InfoCommands, AppVersionIsThePackageVersion) {
    desktop::AppHandle::Options options;
    // A pre-release and a build part are included to show that the version comes back whole, not
    // cut down to its three numbers.
    options.version = "1.2.3-beta.1+build.5";
    desktop::AppHandle app(options);
    auto out = invoke(app, "app_version");
    ASSERT_TRUE(out.reply);
    EXPECT_TRUE(out.reply->ok);
    EXPECT_EQ(out.reply->value, "1.2.3-beta.1+build.5");
}

TEST(InfoCommands, EngineStatusAndInstallOnDemand) {
    CommandApp c;
    OfflineEngine engine;

    // Compared as text, which fixes the key order and shows that path is present as null, not left
    // out, when no engine is found.
    EXPECT_EQ(c.ok("binary_status").dump(), R"({"found":false,"path":null,"variable":"CLOAKBROWSER_BINARY_PATH"})");
    auto failed = c.error("engine_ensure");
    ASSERT_TRUE(failed.is_object()) << failed;
    // An object of two fields is a failure of the command itself, not of its arguments. Such a
    // failure also queues one event, checked next.
    EXPECT_EQ(failed.size(), 2u);
    auto events = queued(c);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "engine_ensure");
    EXPECT_EQ(events[0].props, R"({"ok":false})");
    // Removed here so that the empty queue at the end speaks for the successful call alone.
    ASSERT_TRUE(c.store.delete_analytics_events({events[0].id}));

    auto binary = engine.cache / "chromium";
    write_file(binary, "#!/bin/sh\n");
    // Both variables point to the same file, yet the reply names only this one.
    ScopedEnv cloak("CLOAKBROWSER_BINARY_PATH", binary.c_str());
    ScopedEnv other("VORNE_ENGINE_BINARY_PATH", binary.c_str());
    auto present = ordered_json{{"found", true}, {"path", binary.string()}, {"variable", "CLOAKBROWSER_BINARY_PATH"}};
    EXPECT_EQ(c.ok("binary_status"), present);
    EXPECT_EQ(c.ok("engine_ensure"), present) << "an engine already present answers at once";
    EXPECT_TRUE(queued(c).empty()) << "a success queues nothing";
}
