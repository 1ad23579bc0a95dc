/*
 * Runs tables of accepted and refused texts through three checks: IP address, time zone name and
 * country code. They judge the form of the whole text, not whether the thing named exists: 64
 * times the letter "a" passes as a time zone name. Most refused rows are a valid text with one
 * thing added or changed, so each row pins one rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/geo_forms.hpp"

using namespace std::string_literals;

TEST(GeoForms, AnAddressIsTheWholeTextOfOneIpv4OrIpv6Address) {
    struct Case {
        // An owning string, because one row contains a NUL: the `s` literal keeps all 19
        // characters, where a plain literal would be cut to the 11 before it.
        std::string in;
        bool ip;
        std::string_view why;
    };
    // The NUL row matters because a C-style parser stops at the NUL and would see a valid address,
    // letting the rest of the text through.
    const Case cases[] = {
        {"203.0.113.7", true, "dotted decimal"},
        {"2001:db8::1", true, "IPv6, shortened"},
        {"::ffff:203.0.113.7", true, "IPv6 with an IPv4 tail"},
        {"", false, "nothing"},
        {"203.0.113", false, "three parts"},
        {"203.0.113.256", false, "a part above 255"},
        {"203.000.113.7", false, "leading zeros"},
        {" 203.0.113.7", false, "white space before"},
        {"203.0.113.7\n", false, "a line break after"},
        {"203.0.113.7\0user:pw"s, false, "more text behind a NUL"},
        {"[2001:db8::1]", false, "brackets"},
        {"fe80::1%eth0", false, "a zone"},
        {"203.0.113.7:8080", false, "a port"},
        {"user:pw@203.0.113.7", false, "credentials before it"},
        {"Zookeep3r", false, "a word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base::is_ip_address(c.in), c.ip);
    }
}

TEST(GeoForms, ATimeZoneNameHasTheTzDatabasesForm) {
    struct Case {
        std::string in;
        bool name;
        std::string_view why;
    };
    // The 64 and 65 character rows fix the length limit from both sides. In the NUL row the escape
    // ends before the "x", so the text is the 13 characters of the name, a NUL and one letter.
    const Case cases[] = {
        {"Europe/Berlin", true, "area and place"},
        {"America/Argentina/Buenos_Aires", true, "three parts, an underscore"},
        {"Etc/GMT+5", true, "a plus"},
        {"Etc/GMT-14", true, "a minus and digits"},
        {"UTC", true, "one part"},
        {std::string(64, 'a'), true, "64 characters"},
        {std::string(65, 'a'), false, "65 characters"},
        {"", false, "nothing"},
        {"/etc/passwd", false, "a leading slash"},
        {"Europe/", false, "a trailing slash"},
        {"Europe//Berlin", false, "an empty part"},
        {"../../etc/passwd", false, "parent steps"},
        {"Europe/Berlin.tab", false, "a dot"},
        {"Europe/Berlin ", false, "a blank"},
        {"user:pw", false, "a colon"},
        {"Europe/Berlin\0x"s, false, "a NUL"},
        {"Europe/Zürich", false, "a letter beyond ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base::is_timezone_name(c.in), c.name);
    }
}

TEST(GeoForms, ACountryCodeIsTwoAsciiLetters) {
    struct Case {
        std::string_view in;
        bool code;
    };
    // Either case is accepted. The last row is one letter but two bytes in UTF-8, so a length
    // check alone would let it pass; both bytes must be ASCII letters.
    const Case cases[] = {{"DE", true}, {"de", true}, {"D", false}, {"DEU", false}, {"D1", false}, {"", false},
                          {"Ä", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base::is_country_code(c.in), c.code);
    }
}
