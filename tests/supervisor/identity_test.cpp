#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "supervisor/engine_inputs.hpp"
#include "supervisor/identity.hpp"
#include "supervisor/launch.hpp"
#include "supervisor/launch_extensions.hpp"
#include "supervisor/relay.hpp"
#include "support/assert.hpp"
#include "support/echoed_credentials.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/store_fixture.hpp"

using engine::geo::IpInfo;
using supervisor::ResolvedIdentity;
using OptText = std::optional<std::string>;

namespace {

IpInfo answer(OptText ip, OptText country, OptText timezone) {
    IpInfo info;
    info.success = true;
    info.ip = std::move(ip);
    info.country_code = std::move(country);
    info.timezone = std::move(timezone);
    return info;
}

}  // namespace

TEST(LaunchIdentity, OwnSettingsAnswerAndCachesInThatOrder) {
    struct Case {
        std::string webrtc_mode;
        OptText locale, timezone;
        OptText cached_ip, cached_languages, cached_tz;
        std::optional<IpInfo> geo;
        ResolvedIdentity expected;
        // What the profile row holds afterwards.
        OptText stored_ip, stored_languages, stored_tz;
        bool needs_lookup;
        std::string_view why;
    };
    const Case cases[] = {
        {"disabled", "uk-UA", "Europe/Kyiv", {}, {}, {}, std::nullopt,
         {std::nullopt, "uk-UA,uk,en-US,en", "Europe/Kyiv"}, {}, {}, {}, false,
         "own locale and timezone, WebRTC off: no lookup, nothing cached"},
        {"real", "uk-UA", "Europe/Kyiv", {}, {}, {}, answer("1.2.3.4", "DE", "Europe/Berlin"),
         {"1.2.3.4", "uk-UA,uk,en-US,en", "Europe/Kyiv"}, "1.2.3.4", {}, {}, true,
         "WebRTC real looks up the IP alone; the own settings keep languages and timezone, uncached"},
        {"Real", "uk-UA", "Europe/Kyiv", {}, {}, {}, answer("1.2.3.4", "DE", "Europe/Berlin"),
         {std::nullopt, "uk-UA,uk,en-US,en", "Europe/Kyiv"}, {}, {}, {}, false,
         "only the exact word real enables WebRTC"},
        {"disabled", "   ", {}, {}, {}, {}, answer("1.2.3.4", "DE", "Europe/Berlin"),
         {std::nullopt, "de-DE,de,en-US,en", "Europe/Berlin"}, {}, "de-DE,de,en-US,en", "Europe/Berlin", true,
         "a blank locale counts as unset: the exit country decides, and is cached"},
        {"disabled", {}, {}, {}, "fr-FR,fr,en-US,en", "Europe/Paris", answer("1.2.3.4", "ZZ", {}),
         {std::nullopt, "fr-FR,fr,en-US,en", "Europe/Paris"}, {}, "fr-FR,fr,en-US,en", "Europe/Paris", true,
         "a country outside the table and no timezone fall back to the caches"},
        {"real", {}, {}, "9.9.9.9", {}, {}, std::nullopt, {"9.9.9.9", std::nullopt, std::nullopt}, "9.9.9.9", {}, {},
         true, "a failed lookup uses the cached exit IP"},
        {"real", {}, {}, {}, {}, {}, std::nullopt, {}, {}, {}, {}, true, "nothing looked up and nothing cached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TestStore t;
        store::profile::ProfileInput in;
        in.name = "p";
        in.webrtc_mode = c.webrtc_mode;
        in.locale = c.locale;
        in.timezone = c.timezone;
        auto created = t.store.create(in);
        ASSERT_OK(created);
        auto profile = *created;
        if (c.cached_ip) ASSERT_OK(t.store.set_webrtc_ip(profile.id, *c.cached_ip));
        if (c.cached_languages) ASSERT_OK(t.store.set_languages(profile.id, *c.cached_languages));
        if (c.cached_tz) ASSERT_OK(t.store.set_geo_timezone(profile.id, *c.cached_tz));
        profile = *t.store.get(profile.id);

        EXPECT_EQ(supervisor::needs_geo(profile), c.needs_lookup);
        logging::Capture logs;
        EXPECT_EQ(supervisor::resolve_identity(profile, c.geo, t.store), c.expected);
        auto after = t.store.get(profile.id);
        ASSERT_OK(after);
        EXPECT_EQ(after->webrtc_ip, c.stored_ip);
        EXPECT_EQ(after->languages, c.stored_languages);
        EXPECT_EQ(after->geo_timezone, c.stored_tz);
        const bool fell_back = c.webrtc_mode == "real" && !c.geo && c.cached_ip;
        EXPECT_EQ(logs.matching("webrtc ip lookup failed; using cached exit IP").size(), fell_back ? 1u : 0u);
    }
}

TEST(LaunchIdentity, FailedOrUnsuccessfulLookupsGiveNoAnswerAndSayWhy) {
    struct Case {
        std::optional<Result<IpInfo>> outcome;
        std::string warning;
    };
    IpInfo refused;
    refused.success = false;
    refused.message = "reserved range";
    IpInfo silent;
    IpInfo forged;
    forged.success = false;
    forged.message = std::string("a \"b\" c\\d\n\x1b[0m\x7f\t\r\0\xc2\x85\xc3\xa9", 22);
    const Case cases[] = {
        {Result<IpInfo>(fail("request failed through proxy: refused")),
         "geo lookup failed: request failed through proxy: refused"},
        {Result<IpInfo>(refused), "geo lookup unsuccessful: Some(\"reserved range\")"},
        {Result<IpInfo>(silent), "geo lookup unsuccessful: None"},
        // A message cannot end the quotes early or start a new line of the log.
        {Result<IpInfo>(forged),
         "geo lookup unsuccessful: Some(\"a \\\"b\\\" c\\\\d\\n\\u{1b}[0m\\u{7f}\\t\\r\\0\\u{85}\xc3\xa9\")"},
        {std::nullopt, "geo resolve task failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        logging::Capture logs;
        auto slot = std::make_shared<std::optional<Result<IpInfo>>>(c.outcome);
        auto finished = desktop::spawn([]() -> desktop::Task<void> { co_return; }());
        auto got = desktop::block_on(supervisor::await_geo(supervisor::GeoTask{finished, slot}, 3));
        EXPECT_EQ(got, std::nullopt);
        auto lines = logs.matching(c.warning.substr(0, c.warning.find(':') + 1));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].message.starts_with(c.warning)) << lines[0].message;
    }
    EXPECT_EQ(desktop::block_on(supervisor::await_geo(std::nullopt, 3)), std::nullopt);
}

TEST(LaunchRelay, ProxiesWithoutCredentialsNeedNoRelay) {
    auto paths = ProfilePaths{"/nonexistent", "/nonexistent/profile", "/nonexistent/cookies.json", "/nonexistent/o"};
    desktop::AppHandle app;
    auto direct = desktop::block_on(supervisor::setup_relay(app, paths, std::nullopt));
    ASSERT_OK(direct);
    EXPECT_FALSE(direct->proxy || direct->relay || direct->mcp_proxy_url);

    engine::proxy::ProxyConfig socks{"socks5", "10.0.0.1", std::nullopt, "", 1080};
    auto plain = desktop::block_on(supervisor::setup_relay(app, paths, socks));
    ASSERT_OK(plain);
    EXPECT_EQ(plain->proxy, socks) << "handed to the engine as it is";
    EXPECT_FALSE(plain->relay);
    EXPECT_EQ(plain->mcp_proxy_url, "socks5h://10.0.0.1:1080");

    engine::proxy::ProxyConfig too_far{"http", "10.0.0.1", "u", "p", 70000};
    auto refused = desktop::block_on(supervisor::setup_relay(app, paths, too_far));
    EXPECT_FALSE(refused) << "a port beyond 65535 is an error, never cut";
}

TEST(LaunchPieces, ConnectTokensAndTheAdsPlatform) {
    const auto a = supervisor::make_connect_token(), b = supervisor::make_connect_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    struct Case {
        OptText platform;
        bool ads;
    };
    const Case cases[] = {{"facebook", true}, {"  FaceBook\t", true}, {"facebook.com", false},
                          {"face book", false}, {std::nullopt, false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform.value_or("<none>"));
        EXPECT_EQ(supervisor::is_ads_platform(c.platform), c.ads);
    }
}

// The launch-time check through a proxy whose geo answer repeats the proxy's credentials: neither the
// stored result nor the event holds them.
TEST(LaunchIdentity, TheLaunchTimeCheckKeepsTheProxysCredentialsOut) {
    using namespace testsupport;
    HttpStub geo([](const HttpStub::Request&) {
        HttpStub::Reply reply;
        reply.body = echoing_geo_answer();
        return reply;
    });
    ScopedEnv geo_url("DURADAVUZIDA_GEO_URL", geo.url("/").c_str());
    Tinyproxy upstream{Credentials{ECHO_USER, ECHO_PASSWORD}};
    TestStore t;
    auto proxy = TestProxy{.name = "echo", .port = upstream.port(), .username = ECHO_USER, .password = ECHO_PASSWORD}.create(t.store);
    ASSERT_OK(proxy);
    store::profile::ProfileInput in;
    in.name = "p";
    in.webrtc_mode = "real";
    auto profile = t.store.create(in);
    ASSERT_OK(profile);

    auto task = supervisor::spawn_geo_task(*profile, supervisor::engine_inputs::proxy_config(*proxy));
    auto answer = desktop::block_on(supervisor::await_geo(std::move(task), profile->id));
    ASSERT_TRUE(answer) << "the lookup went through the proxy";
    desktop::AppHandle app;
    catalogue::TypeCollection types;
    app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
    std::vector<std::string> sent;
    app.listen_any([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == "proxy-check-update") sent.push_back(payload.dump());
    });
    supervisor::record_proxy_check(app, t.store, *proxy, *answer);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(leaked(sent[0]), std::vector<std::string>{}) << sent[0];
    EXPECT_EQ(nlohmann::json::parse(sent[0])["result"]["city"], ECHO_MASKED);
    const auto stored = t.text_rows("SELECT last_check_result FROM proxy");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(leaked(stored[0]), std::vector<std::string>{}) << stored[0];
}
