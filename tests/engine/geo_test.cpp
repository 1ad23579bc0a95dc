#include "engine/geo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "support/files.hpp"
#include "support/http_stub.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using engine::geo::IpInfo;
using engine::geo::ProxyTarget;
using engine::geo::SelfGeo;
using testsupport::HttpStub;

namespace {

constexpr std::string_view FULL = R"({
  "ip": "203.0.113.7", "success": true, "type": "IPv4", "country": "Germany", "country_code": "DE",
  "region": "Berlin", "city": "Berlin", "latitude": 52.52, "longitude": 13,
  "flag": {"emoji": "🇩🇪", "img": "x"}, "extra": [1, {"a": 2}],
  "connection": {"asn": 3320, "org": "DTAG", "isp": "Deutsche Telekom AG", "domain": "telekom.de"},
  "timezone": {"id": "Europe/Berlin", "utc": "+01:00"}
})";

Result<IpInfo> run_lookup(std::optional<ProxyTarget> target, std::chrono::milliseconds limit) {
    return desktop::block_on(engine::geo::lookup(std::move(target), limit));
}

ProxyTarget target(std::string scheme, std::uint16_t port, std::string user = "", std::string pass = "") {
    return {std::move(scheme), "127.0.0.1", std::move(user), std::move(pass), port};
}

}  // namespace

TEST(GeoReader, StrictAnswerTable) {
    IpInfo full;
    full.success = true;
    full.ip = "203.0.113.7";
    full.ip_type = "IPv4";
    full.country = "Germany";
    full.country_code = "DE";
    full.region = "Berlin";
    full.city = "Berlin";
    full.latitude = 52.52;
    full.longitude = 13;
    full.flag_emoji = "🇩🇪";
    full.asn = 3320;
    full.org = "DTAG";
    full.isp = "Deutsche Telekom AG";
    full.timezone = "Europe/Berlin";
    IpInfo refused;
    refused.message = "Reserved range";
    IpInfo no_connection = full;
    no_connection.asn.reset(), no_connection.org.reset(), no_connection.isp.reset();

    std::string nulled(FULL);
    nulled.replace(nulled.find(R"({"asn")"), nulled.find('}', nulled.find(R"({"asn")")) - nulled.find(R"({"asn")") + 1,
                   "null");

    struct Case {
        std::string body;
        std::optional<IpInfo> out;
        const char* why;
    };
    const Case cases[] = {
        {std::string(FULL), full, "every field, unknown keys at every level ignored"},
        {R"({"success": false, "message": "Reserved range"})", refused, "a refusal is an answer"},
        {nulled, no_connection, "null connection: no isp, org, asn"},
        {R"({"success": true, "ip": null, "flag": null, "timezone": {}})", [] { IpInfo i; i.success = true; return i; }(),
         "nulls and empty objects are absent"},
        {R"({"message": "x"})", std::nullopt, "missing success"},
        {R"({"success": "true"})", std::nullopt, "success as a string"},
        {R"({"success": true, "connection": {"asn": "3320"}})", std::nullopt, "asn as a string"},
        {R"({"success": true, "connection": {"asn": 33.5}})", std::nullopt, "asn as a fraction"},
        {R"({"success": true, "latitude": "52.5"})", std::nullopt, "latitude as a string"},
        {R"({"success": true, "ip": 7})", std::nullopt, "ip as a number"},
        {R"({"success": true, "flag": "de"})", std::nullopt, "flag not an object"},
        {R"({"success": true, "ip": "1.1.1.1", "ip": "2.2.2.2"})", std::nullopt, "duplicate key"},
        {R"({"success": true, "timezone": {"id": "a", "id": "b"}})", std::nullopt, "duplicate nested key"},
        {R"([{"success": true}])", std::nullopt, "not an object"},
        {"<html>502 Bad Gateway</html>", std::nullopt, "not JSON"},
        {"", std::nullopt, "empty body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = IpInfo::parse(c.body);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << (got ? "" : got.error().text());
        if (c.out) EXPECT_EQ(*got, *c.out);
    }
}

// The exit IP, time zone and country code go onto the engine's command line
// and into the profile row: a service on plain http or a proxy that rewrites
// the answer must not put anything else there.
TEST(GeoReader, TheExitsAddressZoneAndCountryStandOnlyInTheirFormsAndWithoutTheProxysCredentials) {
    using OptText = std::optional<std::string>;
    testsupport::TempDir zones("zoneinfo");
    testsupport::write_tree(zones.path(), {{"Europe/Paris", "TZif"}, {"Etc/GMT+5", "TZif"}, {"Europe/Zookeep3r", "TZif"}});
    testsupport::ScopedEnv tzdir("TZDIR", zones.path().c_str());
    const base::Credentials echo{"user", "Zookeep3r"};
    const std::string long_text(5000, '7');

    struct Case {
        std::string ip, timezone, country;
        base::Credentials secret;
        OptText kept_ip, kept_timezone, kept_country;
        std::string_view why;
    };
    const Case cases[] = {
        {"203.0.113.7", "Europe/Paris", "FR", echo, "203.0.113.7", "Europe/Paris", "FR", "a plain answer stands"},
        {"2001:db8::7", "Etc/GMT+5", "de", echo, "2001:db8::7", "Etc/GMT+5", "de", "IPv6, a zone with a plus"},
        {"Zookeep3r", "Zookeep3r", "Zookeep3r", echo, {}, {}, {}, "the password alone, letters and digits"},
        {"user:Zookeep3r", "user:Zookeep3r", "u:", echo, {}, {}, {}, "user and password"},
        {"203.0.113.7", "Europe/Zookeep3r", "FR", echo, "203.0.113.7", {}, "FR",
         "a zone file by the password's name still holds the password"},
        {"203.0.113.7", "Europe/Paris", "FR", {"u", "0.113.7"}, {}, "Europe/Paris", "FR",
         "an address that holds the password"},
        {long_text, std::string(65, 'A'), long_text, echo, {}, {}, {}, "a long text"},
        {"203.0.113.7 ", "Europe", "FR", echo, {}, {}, "FR", "a blank after the address; a folder is no zone"},
        {"203.0.113.7", "Asia/Tokyo", "FR", echo, "203.0.113.7", {}, "FR",
         "a zone only counts in the zoneinfo folder of TZDIR"},
        {"203.0.113.7", "../Europe/Paris", "FR", echo, "203.0.113.7", {}, "FR", "no way out of the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const nlohmann::json body = {{"success", true}, {"ip", c.ip}, {"country_code", c.country},
                                     {"city", "Paris"}, {"timezone", {{"id", c.timezone}}}};
        logging::Capture logs;
        auto got = IpInfo::parse(body.dump(), c.secret);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->ip, c.kept_ip);
        EXPECT_EQ(got->timezone, c.kept_timezone);
        EXPECT_EQ(got->country_code, c.kept_country);
        EXPECT_EQ(got->city, "Paris") << "the other fields are read as they stand";
        const auto dropped = !c.kept_ip + !c.kept_timezone + !c.kept_country;
        const auto warnings = logs.matching("exit-IP answer's `");
        EXPECT_EQ(warnings.size(), static_cast<std::size_t>(dropped));
        for (const auto& record : logs.records()) {
            const auto line = logging::format_line(record);
            EXPECT_EQ(line.find("Zookeep3r"), std::string::npos) << line;
            EXPECT_EQ(line.find("777777"), std::string::npos) << line;
            EXPECT_EQ(line.find("0.113.7"), std::string::npos) << line;
        }
    }

    // Without TZDIR the system's folder names the zones.
    testsupport::ScopedEnv system_zones("TZDIR", nullptr);
    auto system = IpInfo::parse(R"({"success": true, "timezone": {"id": "Asia/Tokyo"}})");
    ASSERT_TRUE(system) << system.error().text();
    EXPECT_EQ(system->timezone, "Asia/Tokyo");
}

// The zoneinfo folder keeps files that are no zone: a link to the machine's own
// zone, the rules of POSIX zone texts, the leap seconds and copies of each zone.
TEST(GeoReader, OnlyAZoneTheFoldersOwnListNamesPassesAsTheExitsZone) {
    testsupport::TempDir machine("machine");
    testsupport::write_tree(machine.path(), {{"own-zone", "TZif"}});
    testsupport::TempDir zones("zoneinfo");
    testsupport::write_tree(zones.path(), {{"Europe/Paris", "TZif"}, {"Europe/Monaco", "TZif"}, {"Europe/Rome", "TZif"},
                                           {"Factory", "TZif"}, {"posixrules", "TZif"}, {"leapseconds", "TZif"},
                                           {"right/Europe/Paris", "TZif"}, {"posix/Europe/Paris", "TZif"}});
    std::filesystem::create_symlink(machine.path() / "own-zone", zones.path() / "localtime");
    const auto list = zones.path() / "tzdata.zi";
    testsupport::write_tree(zones.path(), {{"tzdata.zi", "# version test\n"
                                                         "R EU 1981 ma - Mar lastSu 1u 1 S\n"
                                                         "Z Europe/Paris 0:9:21 - LMT 1891 Mar 16\n"
                                                         "0:9:21 - PMT 1911 Mar 11\n"
                                                         "1 EU CE%sT\n"
                                                         "L Europe/Paris Europe/Monaco\n"
                                                         "Z Factory 0 - -00\n"}});
    testsupport::ScopedEnv tzdir("TZDIR", zones.path().c_str());

    const auto kept = [](std::string_view name) {
        const nlohmann::json body = {{"success", true}, {"timezone", {{"id", name}}}};
        logging::Capture logs;
        auto got = IpInfo::parse(body.dump());
        EXPECT_TRUE(got) << got.error().text();
        EXPECT_EQ(logs.matching("exit-IP answer's `timezone` dropped").size(), got && got->timezone ? 0u : 1u);
        return got && got->timezone == name;
    };
    struct Case {
        std::string_view name;
        bool listed, without_list;
    };
    const Case cases[] = {
        {"Europe/Paris", true, true},      {"Europe/Monaco", true, true},  {"Europe/Rome", false, true},
        {"Factory", false, false},         {"localtime", false, false},    {"posixrules", false, false},
        {"leapseconds", false, false},     {"right/Europe/Paris", false, false}, {"posix/Europe/Paris", false, false},
        {"EU", false, false},              {"Europe", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(kept(c.name), c.listed) << c.name << " by the folder's list";
    std::filesystem::remove(list);
    for (const auto& c : cases) EXPECT_EQ(kept(c.name), c.without_list) << c.name << " without a list";
    testsupport::write_tree(zones.path(), {{"tzdata.zi", "Z Europe/Rome 0:49:56 - LMT 1866 D 12\n"}});
    EXPECT_TRUE(kept("Europe/Rome")) << "a list written again is read again";
    EXPECT_FALSE(kept("Europe/Paris"));

    testsupport::ScopedEnv system_zones("TZDIR", nullptr);
    for (std::string_view name : {"Europe/Berlin", "US/Eastern", "UTC", "Etc/UTC", "Etc/GMT-3", "Asia/Kolkata", "Europe/Kyiv"})
        EXPECT_TRUE(kept(name)) << name << " in the system's folder";
    for (std::string_view name : {"localtime", "posixrules", "leapseconds", "Factory", "right/Europe/Berlin", "posix/Europe/Berlin"})
        EXPECT_FALSE(kept(name)) << name << " in the system's folder";
}

TEST(GeoReader, OwnIpAnswer) {
    auto got = SelfGeo::parse(R"({"ip": "198.51.100.1", "city": null, "org": "AS1 X", "loc": "1,2", "bogon": false})");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (SelfGeo{"198.51.100.1", std::nullopt, std::nullopt, std::nullopt, "AS1 X"}));
    EXPECT_TRUE(SelfGeo::parse("{}"));
    EXPECT_FALSE(SelfGeo::parse(R"({"country": 49})"));
    EXPECT_FALSE(SelfGeo::parse("[]"));
}

TEST(GeoReader, ServiceAddressesComeFromTheBuildUnlessOverridden) {
    EXPECT_TRUE(engine::geo::exit_ip_service_url().starts_with("https://"));
    EXPECT_TRUE(engine::geo::own_ip_service_url().starts_with("https://"));
    testsupport::ScopedEnv geo("DURADAVUZIDA_GEO_URL", "http://127.0.0.1:9/");
    testsupport::ScopedEnv self("DURADAVUZIDA_SELF_GEO_URL", "http://127.0.0.1:9/json");
    EXPECT_EQ(engine::geo::exit_ip_service_url(), "http://127.0.0.1:9/");
    EXPECT_EQ(engine::geo::own_ip_service_url(), "http://127.0.0.1:9/json");
}

class GeoLookup : public testing::Test {
protected:
    HttpStub geo{[this](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        reply.status = status;
        reply.body = body;
        reply.hang = hang;
        (void)r;
        return reply;
    }};
    testsupport::ScopedEnv env{"DURADAVUZIDA_GEO_URL", geo.url("/").c_str()};
    int status = 200;
    std::string body = std::string(FULL);
    bool hang = false;
};

TEST_F(GeoLookup, DirectAndThroughRealProxiesWithCredentials) {
    testsupport::Tinyproxy http_proxy(testsupport::Credentials{"user", "s3cret"});
    testsupport::V2rayServer socks("socks", testsupport::Credentials{"a b", "p@ss:w"});

    struct Case {
        std::optional<ProxyTarget> via;
        bool ok;
        const char* why;
    };
    const Case cases[] = {
        {std::nullopt, true, "direct"},
        {target("http", http_proxy.port(), "user", "s3cret"), true, "tinyproxy with BasicAuth"},
        {target("socks5", socks.port(), "a b", "p@ss:w"), true, "SOCKS5 with an account"},
        {target("socks5", socks.port(), "a b", "nope"), false, "SOCKS5 with a wrong password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto got = run_lookup(c.via, 5s);
        if (c.ok) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->country_code, "DE");
            EXPECT_EQ(got->timezone, "Europe/Berlin");
        } else {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().text().starts_with("request failed through proxy: ")) << got.error().text();
            EXPECT_EQ(got.error().text().find("nope"), std::string::npos);
        }
    }
    auto seen = geo.requests();
    ASSERT_FALSE(seen.empty());
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_TRUE(r.target == "/" || r.target == geo.url("/")) << r.target;
        EXPECT_EQ(r.header("User-Agent"), "curl/8.7.1");
    }

    // tinyproxy without credentials answers 407 with an HTML page: a bad response.
    auto refused = run_lookup(target("http", http_proxy.port()), 5s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("bad response from the exit-IP geo service: "))
        << refused.error().text();
}

TEST_F(GeoLookup, StatusIsNotJudgedButTheBodyIs) {
    status = 429;
    body = R"({"success": false, "message": "rate limited"})";
    auto limited = run_lookup(std::nullopt, 5s);
    ASSERT_TRUE(limited) << limited.error().text();
    EXPECT_FALSE(limited->success);
    EXPECT_EQ(limited->message, "rate limited");

    status = 502;
    body = "<html>bad gateway</html>";
    auto bad = run_lookup(std::nullopt, 5s);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("bad response from the exit-IP geo service: ")) << bad.error().text();
}

TEST_F(GeoLookup, TimeLimitAndRefusedProxies) {
    hang = true;
    auto start = std::chrono::steady_clock::now();
    auto slow = run_lookup(std::nullopt, 500ms);
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().text().starts_with("request failed through proxy: ")) << slow.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    auto socks4 = run_lookup(ProxyTarget{"socks4", "127.0.0.1", "u", "hidden-pw", 1080}, 1s);
    ASSERT_FALSE(socks4);
    EXPECT_TRUE(socks4.error().text().starts_with("invalid proxy: ")) << socks4.error().text();
    EXPECT_EQ(socks4.error().text().find("hidden-pw"), std::string::npos);

    auto nobody = run_lookup(target("http", testsupport::unused_port(), "u", "hidden-pw"), 2s);
    ASSERT_FALSE(nobody);
    EXPECT_TRUE(nobody.error().text().starts_with("request failed through proxy: ")) << nobody.error().text();
    EXPECT_EQ(nobody.error().text().find("hidden-pw"), std::string::npos);
}

TEST_F(GeoLookup, NoProxyOfTheEnvironmentNeverSendsALookupPastItsProxy) {
    testsupport::Tinyproxy http_proxy(testsupport::Credentials{"user", "s3cret"});
    testsupport::ScopedEnv no_proxy("NO_PROXY", "*");
    testsupport::ScopedEnv lower("no_proxy", "*");

    // Sent direct, either lookup would succeed with the machine's own answer.
    auto refused = run_lookup(target("http", http_proxy.port()), 5s);
    ASSERT_FALSE(refused) << "tinyproxy wants credentials; only a direct request could succeed";
    auto dead = run_lookup(target("http", testsupport::unused_port(), "u", "p"), 2s);
    ASSERT_FALSE(dead);
    EXPECT_TRUE(dead.error().text().starts_with("request failed through proxy: ")) << dead.error().text();
    EXPECT_TRUE(geo.requests().empty());

    auto through = run_lookup(target("http", http_proxy.port(), "user", "s3cret"), 5s);
    ASSERT_TRUE(through) << through.error().text();
    EXPECT_EQ(through->country_code, "DE");
}
