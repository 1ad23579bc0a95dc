/*
 * Checks how a geo lookup answer becomes the stored proxy check result: from_geo copies an IpInfo,
 * and to_stored_text writes it as compact JSON with a fixed key order. A third test registers the
 * type's description, whose fields must agree with that JSON in number and in being required.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/geo.hpp"
#include "proxy_check/result.hpp"

using proxy_check::ProxyCheckResult;

TEST(ProxyCheckResult, FailedLookupKeepsTheMessageAndNullsTheRest) {
    engine::geo::IpInfo info;
    info.success = false;
    info.message = "invalid IP address";
    const auto result = ProxyCheckResult::from_geo(info);
    // Fields without a value are written as null and not dropped, so a reader finds the same
    // fifteen keys after a failure as after a success.
    EXPECT_EQ(result.to_stored_text(),
              R"({"ok":false,"message":"invalid IP address","ip":null,"ip_type":null,"country":null,)"
              R"("country_code":null,"region":null,"city":null,"flag_emoji":null,"isp":null,"org":null,)"
              R"("asn":null,"timezone":null,"latitude":null,"longitude":null})");
}

TEST(ProxyCheckResult, FullAnswerIsCopiedInKeyOrderWithRoundTrippingCoordinates) {
    engine::geo::IpInfo info;
    info.success = true;
    info.ip = "203.0.113.7";
    info.ip_type = "IPv4";
    info.country = "Germany";
    info.country_code = "DE";
    info.region = "Berlin";
    info.city = "Berlin";
    info.flag_emoji = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    info.isp = "Example ISP";
    info.org = "Example Org";
    info.asn = 64496;
    info.timezone = "Europe/Berlin";
    info.latitude = 52.520008;
    // The sum is 0.30000000000000004 as a double, so a writer that rounded to six digits would
    // store 0.3 and fail the exact comparison below.
    info.longitude = 0.1 + 0.2;  // not representable in few digits
    const auto result = ProxyCheckResult::from_geo(info);
    EXPECT_TRUE(result.success);

    const auto text = result.to_stored_text();
    // ordered_json keeps the keys in the order they were read and dump() adds no whitespace, so
    // the texts are equal only if the stored one had none.
    EXPECT_EQ(text, nlohmann::ordered_json::parse(text).dump());  // compact
    const auto back = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : back.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "message", "ip", "ip_type", "country", "country_code",
                                              "region", "city", "flag_emoji", "isp", "org", "asn", "timezone",
                                              "latitude", "longitude"}));
    EXPECT_TRUE(back["message"].is_null());
    EXPECT_EQ(back["asn"].get<std::int64_t>(), 64496);
    EXPECT_EQ(back["latitude"].get<double>(), 52.520008);
    EXPECT_EQ(back["longitude"].get<double>(), 0.1 + 0.2);
    EXPECT_EQ(back["flag_emoji"].get<std::string>(), *info.flag_emoji);
}

TEST(ProxyCheckResult, DescribedOnceAndReferencedAgain) {
    catalogue::TypeCollection types;
    const auto first = ProxyCheckResult::type_reference(types);
    const auto second = ProxyCheckResult::type_reference(types);
    EXPECT_EQ(first, second);
    // The second call must find the entry made by the first; a second registration would make this
    // 2.
    EXPECT_EQ(types.size(), 1u);
    const auto* named = types.find("radivedodere_roz::commands", "ProxyCheckResult");
    ASSERT_NE(named, nullptr);
    const auto& fields = std::get<catalogue::StructShape>(named->shape).fields;
    ASSERT_EQ(fields.size(), 15u);
    // No field is optional because a missing value is stored as null under its key.
    for (const auto& f : fields) EXPECT_FALSE(f.optional) << f.name;
}
