#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/events.hpp"
#include "catalogue/types.hpp"
#include "commands/events.hpp"
#include "commands/profiles.hpp"
#include "desktop/runtime.hpp"
#include "engine/backend/cloak.hpp"
#include "engine/backend/fpchromium.hpp"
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

// A profile without locale or timezone, WebRTC "real", through `proxy_id`.
Result<store::profile::Profile> exit_bound_profile(const store::Store& store, std::optional<std::int64_t> proxy_id) {
    store::profile::ProfileInput in;
    in.name = "p";
    in.webrtc_mode = "real";
    in.proxy_id = proxy_id;
    return store.create(in);
}

// The identity steps of a launch through the library proxy, in the launch's order.
struct LaunchTimeCheck {
    std::optional<IpInfo> answer;
    std::vector<std::string> sent;  // the "proxy-check-update" payloads
    ResolvedIdentity identity;
};

LaunchTimeCheck run_launch_time_check(const store::Store& store, const store::profile::Profile& profile,
                                      const store::proxy::Proxy& proxy) {
    LaunchTimeCheck out;
    auto task = supervisor::spawn_geo_task(profile, supervisor::engine_inputs::proxy_config(proxy));
    out.answer = desktop::block_on(supervisor::await_geo(std::move(task), profile.id));
    desktop::AppHandle app;
    catalogue::TypeCollection types;
    app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
    app.listen_any([&](std::string_view name, const nlohmann::ordered_json& payload) {
        if (name == "proxy-check-update") out.sent.push_back(payload.dump());
    });
    if (out.answer) supervisor::record_proxy_check(app, store, proxy, *out.answer);
    out.identity = supervisor::resolve_identity(profile, out.answer, store,
                                                base::credentials_of(proxy.username, proxy.password));
    return out;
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
        EXPECT_EQ(supervisor::resolve_identity(profile, c.geo, t.store, {}), c.expected);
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
    auto profile = exit_bound_profile(t.store, std::nullopt);
    ASSERT_OK(profile);

    const auto check = run_launch_time_check(t.store, *profile, *proxy);
    ASSERT_TRUE(check.answer) << "the lookup went through the proxy";
    const auto& sent = check.sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(leaked(sent[0]), std::vector<std::string>{}) << sent[0];
    EXPECT_EQ(nlohmann::json::parse(sent[0])["result"]["city"], ECHO_MASKED);
    const auto stored = t.text_rows("SELECT last_check_result FROM proxy");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(leaked(stored[0]), std::vector<std::string>{}) << stored[0];
}

// A geo service on plain http, or a proxy that rewrites its answer, decides what the exit's address and zone
// say: a value out of its form, or one that holds the proxy's credentials, reaches neither the profile row, nor
// the list, nor the event, nor the engine's command line; the launch keeps the cached value instead.
TEST(LaunchIdentity, AnExitAnswerOutOfFormOrWithTheCredentialsBecomesNoIdentity) {
    using namespace testsupport;
    std::mutex mutex;
    std::string served;
    // The stand-in is the proxy itself: it answers the lookup sent through it.
    HttpStub proxy_stub([&](const HttpStub::Request&) {
        HttpStub::Reply reply;
        std::lock_guard lock(mutex);
        reply.body = served;
        return reply;
    });
    ScopedEnv geo_url("DURADAVUZIDA_GEO_URL", "http://127.0.0.1:1/");
    const std::string long_text = std::string(3000, 'x') + "Zookeep3r";

    struct Case {
        std::string password;
        std::string ip, timezone;  // as the answer gives them
        OptText cached_ip, cached_tz;
        OptText webrtc_ip, tz;  // of the identity, also what the row holds afterwards
        std::string_view why;
    };
    const Case cases[] = {
        {"Zookeep3r", "203.0.113.7", "Europe/Berlin", {}, {}, "203.0.113.7", "Europe/Berlin", "a plain answer stands"},
        {"Zookeep3r", "Zookeep3r", "Zookeep3r", {}, {}, {}, {}, "a password of letters and digits only"},
        {"p@ss:w rd/1", "p@ss:w rd/1", "p@ss:w rd/1", {}, {}, {}, {}, "a password with signs a URL escapes"},
        {"Zookeep3r", "user:Zookeep3r", "user:Zookeep3r", {}, {}, {}, {}, "user and password"},
        {"Zookeep3r", long_text, "Europe/" + long_text, {}, {}, {}, {}, "a long text"},
        {"Berlin", "203.0.113.7", "Europe/Berlin", {}, {}, "203.0.113.7", {}, "a real zone that holds the password"},
        {"Zookeep3r", "user:Zookeep3r", "Zookeep3r", "198.51.100.2", "Europe/Paris", "198.51.100.2", "Europe/Paris",
         "a dropped value keeps the cached one, as a failed lookup does"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<std::string> secrets = {c.password, "user:" + c.password, std::string(16, 'x')};
        auto leaks = [&](std::string_view text) {
            std::vector<std::string> found;
            for (const auto& form : secrets)
                if (text.find(form) != std::string_view::npos) found.push_back(form);
            return found;
        };
        {
            std::lock_guard lock(mutex);
            served = nlohmann::json{{"success", true},     {"ip", c.ip},         {"country_code", "DE"},
                                    {"timezone", {{"id", c.timezone}}}}
                         .dump();
        }
        TestStore t;
        auto proxy = TestProxy{.name = "rewriting", .port = proxy_stub.port(), .username = "user", .password = c.password}
                         .create(t.store);
        ASSERT_OK(proxy);
        auto created = exit_bound_profile(t.store, proxy->id);
        ASSERT_OK(created);
        if (c.cached_ip) ASSERT_OK(t.store.set_webrtc_ip(created->id, *c.cached_ip));
        if (c.cached_tz) ASSERT_OK(t.store.set_geo_timezone(created->id, *c.cached_tz));
        auto profile = t.store.get(created->id);
        ASSERT_OK(profile);

        const auto check = run_launch_time_check(t.store, *profile, *proxy);
        ASSERT_TRUE(check.answer) << "the lookup went through the proxy";
        const auto& sent = check.sent;
        const auto& identity = check.identity;
        EXPECT_EQ(identity.webrtc_ip, c.webrtc_ip);
        EXPECT_EQ(identity.timezone, c.tz);

        auto after = t.store.get(profile->id);
        ASSERT_OK(after);
        EXPECT_EQ(after->webrtc_ip, c.webrtc_ip);
        EXPECT_EQ(after->geo_timezone, c.tz);
        auto list = commands::profiles_list(t.store);
        ASSERT_OK(list);
        EXPECT_EQ(leaks(list->json), std::vector<std::string>{}) << list->json;
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(leaks(sent[0]), std::vector<std::string>{}) << sent[0];
        EXPECT_EQ(nlohmann::json::parse(sent[0])["result"]["ip"],
                  c.ip == "203.0.113.7" ? nlohmann::json(c.ip) : nlohmann::json(nullptr));

        const auto launch_profile = supervisor::engine_inputs::launch_profile(*after);
        const std::filesystem::path user_data_dir = "/nonexistent/profile";
        const auto opt = [](const OptText& text) {
            return text ? std::optional<std::string_view>(*text) : std::nullopt;
        };
        const engine::backend::LaunchSpec launch{std::nullopt, launch_profile, user_data_dir,
                                                 opt(identity.webrtc_ip), opt(identity.languages),
                                                 opt(identity.timezone), std::nullopt, 9222};
        std::string command_line;
        for (const auto& flags : {engine::backend::cloak::build_flags(launch), engine::backend::fpchromium::build_flags(launch)})
            for (const auto& flag : flags) command_line += flag + "\n";
        EXPECT_EQ(leaks(command_line), std::vector<std::string>{}) << command_line;
        const auto has = [&](const std::string& flag) { return command_line.find(flag + "\n") != std::string::npos; };
        EXPECT_EQ(has("--fingerprint-webrtc-ip=" + c.webrtc_ip.value_or("")), c.webrtc_ip.has_value());
        EXPECT_EQ(has("--fingerprint-timezone=" + c.tz.value_or("")), c.tz.has_value());
        EXPECT_EQ(has("--timezone=" + c.tz.value_or("")), c.tz.has_value());
    }
}

// What an earlier run cached is checked as an answer is before a launch falls back on it: the store reads a
// value out of form as absent, the launch also looks the zone up and looks for the proxy's credentials.
TEST(LaunchIdentity, ACachedExitIpOrZoneIsCheckedBeforeTheLaunchFallsBackOnIt) {
    struct Case {
        std::string cached_ip, cached_tz;
        std::string password;
        OptText read_ip, read_tz;  // the row as the store reads it
        OptText webrtc_ip, tz;     // the identity
        std::size_t warnings;
        std::string_view why;
    };
    const Case cases[] = {
        {"198.51.100.2", "Europe/Paris", "Zookeep3r", "198.51.100.2", "Europe/Paris", "198.51.100.2", "Europe/Paris", 0,
         "plain cached values stand"},
        {"user:Zookeep3r", "user:Zookeep3r", "Zookeep3r", {}, {}, {}, {}, 0, "out of form: read as absent"},
        {"198.51.100.2", "Zookeep3r", "Zookeep3r", "198.51.100.2", "Zookeep3r", "198.51.100.2", {}, 1,
         "a zone's form, but no zone"},
        {"198.51.100.2", "Europe/Berlin", "Berlin", "198.51.100.2", "Europe/Berlin", "198.51.100.2", {}, 1,
         "a zone that holds the password"},
        {"10.98.76.54", "Europe/Paris", "98.76.54", "10.98.76.54", "Europe/Paris", {}, "Europe/Paris", 1,
         "an address that holds the password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TestStore t;
        auto created = exit_bound_profile(t.store, std::nullopt);
        ASSERT_OK(created);
        ASSERT_OK(t.store.set_webrtc_ip(created->id, c.cached_ip));
        ASSERT_OK(t.store.set_geo_timezone(created->id, c.cached_tz));
        auto profile = t.store.get(created->id);
        ASSERT_OK(profile);
        EXPECT_EQ(profile->webrtc_ip, c.read_ip);
        EXPECT_EQ(profile->geo_timezone, c.read_tz);

        logging::Capture logs;
        const auto identity = supervisor::resolve_identity(*profile, std::nullopt, t.store, {"user", c.password});
        EXPECT_EQ(identity.webrtc_ip, c.webrtc_ip);
        EXPECT_EQ(identity.timezone, c.tz);
        const auto refused = logs.matching("cached webrtc_ip not used: ").size() +
                             logs.matching("cached geo_timezone not used: ").size();
        EXPECT_EQ(refused, c.warnings);
        for (const auto& record : logs.records())
            EXPECT_EQ(record.message.find(c.password), std::string::npos) << record.message;
    }
}
