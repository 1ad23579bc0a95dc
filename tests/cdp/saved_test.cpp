#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "cdp/client.hpp"
#include "cdp/cookies.hpp"
#include "cdp/page_scripts.hpp"
#include "cdp/protocol.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "support/assert.hpp"
#include "support/chromium.hpp"
#include "support/headless_chromium.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using nlohmann::json;

TEST(CookieConversion, SavedCookiesBecomeDevToolsParameters) {
    constexpr double now = 1000000000.5;
    struct Case {
        std::string_view cookie;
        std::optional<std::string_view> param;  // compact, keys in order; none: skipped
        std::string_view why;
    };
    const Case cases[] = {
        {R"({"name":"a","value":"b","domain":".x.com"})",
         R"({"domain":".x.com","name":"a","path":"/","secure":false,"value":"b"})", "the leading dot is kept"},
        {R"({"name":"a","domain":"x.com","path":""})", R"({"domain":"x.com","name":"a","path":"/","secure":false,"value":""})",
         "no value is the empty value, an empty path is the root"},
        {R"({"name":"__Host-t","value":"v","domain":"..x.com","path":"/app","secure":false})",
         R"({"name":"__Host-t","path":"/","secure":true,"url":"https://x.com","value":"v"})",
         "__Host- lives at the root of an https URL of the host"},
        {R"({"name":"__Secure-s","domain":"x.com","secure":"false"})",
         R"({"domain":"x.com","name":"__Secure-s","path":"/","secure":true,"value":""})", "__Secure- is always secure"},
        {R"({"name":"n","domain":"x.com","sameSite":"no_restriction"})",
         R"({"domain":"x.com","name":"n","path":"/","sameSite":"None","secure":true,"value":""})",
         "SameSite None forces secure"},
        {R"({"name":"n","domain":"x.com","samesite":1,"secure":true})",
         R"({"domain":"x.com","name":"n","path":"/","sameSite":"Lax","secure":true,"value":""})", "lower-case key, a number"},
        {R"({"name":"n","domain":"x.com","sameSite":" +2 "})",
         R"({"domain":"x.com","name":"n","path":"/","sameSite":"Strict","secure":false,"value":""})",
         "a number in a text, blanks and sign allowed"},
        {R"({"name":"n","domain":"x.com","sameSite":"-0"})",
         R"({"domain":"x.com","name":"n","path":"/","sameSite":"None","secure":true,"value":""})", "-0 is 0"},
        {R"({"name":"n","domain":"x.com","sameSite":"unspecified","samesite":"lax"})",
         R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "the camel-case key decides when present, even unusable"},
        {R"({"name":"n","domain":"x.com","sameSite":1.0})", R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "1.0 is not an integer"},
        {R"({"name":"n","domain":"x.com","sameSite":3})", R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "3 is no policy"},
        {R"({"name":"n","domain":"x.com","httpOnly":"TRUE"})",
         R"({"domain":"x.com","httpOnly":true,"name":"n","path":"/","secure":false,"value":""})", "http-only text"},
        {R"({"name":"n","domain":"x.com","httponly":0})",
         R"({"domain":"x.com","httpOnly":false,"name":"n","path":"/","secure":false,"value":""})", "http-only number"},
        {R"({"name":"n","domain":"x.com","httpOnly":"yes"})", R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "other http-only forms are left out"},
        {R"({"name":"n","domain":"x.com","expires":5000000000})",
         R"({"domain":"x.com","expires":5000000000.0,"name":"n","path":"/","secure":false,"value":""})",
         "a future expiry stays, as a floating-point number"},
        {R"({"name":"n","domain":"x.com","expires":999999999.5})",
         R"({"domain":"x.com","expires":1002592000.5,"name":"n","path":"/","secure":false,"value":""})",
         "a past expiry moves to 30 days after now"},
        {R"({"name":"n","domain":"x.com","expires":-1})", R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "a saved session cookie stays a session cookie"},
        {R"({"name":"n","domain":"x.com","expiry":0,"expires":5000000000})",
         R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})", "the first key holding a number decides"},
        {R"({"name":"n","domain":"x.com","expiry":"5000000000","expires_utc":"13000000000000000"})",
         R"({"domain":"x.com","expires":1355526400.0,"name":"n","path":"/","secure":false,"value":""})",
         "microseconds since 1601 when no seconds key holds a number"},
        {R"({"name":"n","domain":"x.com","expires_utc":"0x10"})", R"({"domain":"x.com","name":"n","path":"/","secure":false,"value":""})",
         "only decimal text counts"},
        {R"({"name":"","domain":"x.com"})", std::nullopt, "an empty name"},
        {R"({"value":"v","domain":"x.com"})", std::nullopt, "no name"},
        {R"(["name","a"])", std::nullopt, "not an object"},
        {R"({"name":"a","value":"b"})", std::nullopt, "nowhere to live: the engine would refuse the whole batch"},
        {R"({"name":"__Host-t","value":"v"})", std::nullopt, "__Host- without a host has no URL either"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto param = cdp::cookie_to_cdp_param(json::parse(c.cookie), now);
        ASSERT_EQ(param.has_value(), c.param.has_value()) << (param ? base::json::dump(*param) : "skipped");
        if (param) {
            EXPECT_EQ(base::json::dump(*param), *c.param);
        }
    }
}

TEST(CookieConversion, ACookieWithNowhereToLiveIsNamedInAWarning) {
    logging::Capture capture;
    EXPECT_FALSE(cdp::cookie_to_cdp_param(json::parse(R"({"name":"orphan","value":"secret"})"), 0));
    auto warnings = capture.matching("skipping cookie without domain or url");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].name, "cookie");
    EXPECT_EQ(warnings[0].fields[0].value, "orphan") << "the name, never the value";
}

TEST(PageScripts, TheLocalStorageScriptCarriesUsableItemsByOrigin) {
    struct Case {
        std::string_view origins;
        std::string_view map;
        std::string_view why;
    };
    const Case cases[] = {
        {R"([{"origin":"https://b.com","localStorage":[{"name":"k","value":"1"},{"name":"","value":"x"},{"name":"n","value":5},{"value":"x"},7]},
             {"origin":"https://a.com","localStorage":[{"name":"z","value":"2"}]},
             {"origin":"https://a.com","localStorage":[{"name":"y","value":"3","extra":true}]},
             {"origin":"https://a.com","localStorage":[{"name":""}]},
             {"origin":"","localStorage":[{"name":"k","value":"1"}]},
             {"origin":"https://d.com"}, 7])",
         R"({"https://a.com":[{"name":"y","value":"3"}],"https://b.com":[{"name":"k","value":"1"}]})",
         "bad items dropped; a later entry replaces, unless nothing of it is usable; origins in key order"},
        {R"([{"origin":"https://c.com","localStorage":[{"value":"no name"}]}])", "{}", "nothing usable: an empty map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto origins = json::parse(c.origins);
        auto script = cdp::localstorage_injector_source(origins);
        EXPECT_TRUE(script.starts_with("(function")) << script;
        EXPECT_TRUE(script.ends_with("})(" + std::string(c.map) + ")")) << script.substr(script.size() - 120);
    }
}

TEST(PageScripts, TheWebRtcScriptIsCalledWithTheIpAsAJsonString) {
    auto script = cdp::webrtc_injector_source("203.0.113.7\"");
    EXPECT_TRUE(script.starts_with("(function (ip)"));
    EXPECT_TRUE(script.ends_with("})(\"203.0.113.7\\\"\")")) << "quoted and escaped";
}

// The saved cookies of a fixture file go in with one Storage.setCookies and
// come back through Storage.getCookies as the engine keeps them.
TEST(CookieConversion, SavedCookiesReachTheEngineAndReadBack) {
    if (!testsupport::chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    testsupport::HeadlessChromium chromium;
    auto ws = desktop::block_on(cdp::wait_for_ws(chromium.port(), 20s));
    ASSERT_OK(ws);

    const double now = static_cast<double>(std::time(nullptr));
    json cookies = json::array();
    const auto fixture_path = std::filesystem::path(TEST_SOURCE_DIR) / "cdp/data/cookies.json";
    const auto fixture = json::parse(testsupport::read_file(fixture_path));
    for (const auto& saved : fixture)
        if (auto param = cdp::cookie_to_cdp_param(saved, now)) cookies.push_back(*param);
    ASSERT_EQ(cookies.size(), 4u) << "the cookie without a domain and the number are skipped";
    auto set = desktop::block_on(cdp::cdp_command(*ws, "Storage.setCookies", json{{"cookies", cookies}}));
    ASSERT_OK(set);
    EXPECT_EQ(set->value, json::object());

    auto got = desktop::block_on(cdp::cdp_command(*ws, "Storage.getCookies", json::object()));
    ASSERT_OK(got);
    std::map<std::string, json> by_name;
    for (const auto& c : got->value["cookies"]) by_name[c["name"].get<std::string>()] = c;
    EXPECT_EQ(by_name.size(), 4u) << got->value.dump();

    struct Expect {
        std::string name;
        std::string domain;
        std::string path;
        bool secure;
        bool http_only;
        std::optional<std::string> same_site;
        bool session;
        std::string_view why;
    };
    const Expect expected[] = {
        {"sid", "a.test", "/", false, true, "Lax", true, "a saved session cookie stays one, host-only stays host-only"},
        {"pref", ".b.test", "/", false, false, "Strict", false, "lower-case samesite, expiry moved ahead"},
        {"__Host-tok", "a.test", "/", true, true, "Strict", true, "host-only at the root, secure"},
        {"cross", ".b.test", "/", true, false, "None", false, "SameSite None made secure"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.why);
        ASSERT_TRUE(by_name.contains(e.name)) << e.name;
        const auto& c = by_name[e.name];
        EXPECT_EQ(c["domain"], e.domain);
        EXPECT_EQ(c["path"], e.path);
        EXPECT_EQ(c["secure"], e.secure);
        EXPECT_EQ(c["httpOnly"], e.http_only);
        EXPECT_EQ(c.value("sameSite", ""), e.same_site.value_or(""));
        EXPECT_EQ(c["session"], e.session);
    }
    const double moved = by_name["pref"]["expires"].get<double>();
    EXPECT_NEAR(moved, now + 2592000, 120) << "a past expiry becomes 30 days from now";
    EXPECT_GT(by_name["cross"]["expires"].get<double>(), now + 2592000) << "microseconds since 1601, in the future";
}
