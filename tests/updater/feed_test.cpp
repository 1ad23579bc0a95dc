// The feed's address and manifest: which offers count as newer, and which
// manifests are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/build_info.hpp"
#include "updater/feed.hpp"

namespace {

using updater::Version;

}  // namespace

// Each pair is parsed and compared with <=>, and the result is folded to -1, 0 or 1 so that one
// column can state the expected order. A second list holds strings that parse must refuse.
TEST(Feed, VersionsOrderAsSemanticVersions) {
    struct Case {
        std::string a, b;
        int order;  // sign of a <=> b
        std::string_view why;
    };
    // The 0.10.0 row tells numbers from text: as text, "10" sorts before "9" and the sign would
    // flip. The rc.2 and rc.10 row asks the same of a pre-release part.
    const Case cases[] = {
        {"0.3.1", "0.3.0", 1, "patch"},
        {"0.10.0", "0.9.9", 1, "numbers, not text"},
        {"1.0.0", "0.99.99", 1, "major first"},
        {"0.3.0", "0.3.0", 0, "equal"},
        {"0.3.0+build.7", "0.3.0", 0, "the build part is ignored"},
        {"0.3.1-rc.1", "0.3.1", -1, "a pre-release comes before its release"},
        {"0.3.1-rc.1", "0.3.0", 1, "but after the release before"},
        {"0.3.1-rc.2", "0.3.1-rc.10", -1, "numeric pre-release parts as numbers"},
        {"0.3.1-alpha", "0.3.1-1", 1, "text after numbers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto a = Version::parse(c.a), b = Version::parse(c.b);
        // Both are dereferenced next, so a side that did not parse has to stop the test here.
        ASSERT_TRUE(a && b);
        auto order = *a <=> *b;
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
    }
    // Too few parts, too many, a prefix, a leading zero, a letter, an empty pre-release and
    // nothing at all.
    for (std::string_view bad : {"0.3", "0.3.0.1", "v0.3.0", "0.03.0", "0.3.x", "0.3.0-", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Version::parse(bad));
    }
}

// A read ends in one of three ways: an error, a success without an offer, or a success with one.
// The running version is 0.3.0 in each row.
TEST(Feed, TheManifestOffersOnlyANewerSignedHttpsRelease) {
    auto manifest = [](std::string version, std::string url, std::string signature = "c2ln") {
        return nlohmann::json{{"version", version},
                              {"notes", "n"},
                              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
            .dump();
    };
    // The query is there for the archive_name check below: "?x=1" must not end up in the file's
    // name.
    const std::string url = "https://feed.test/r/duradavuzida-0.3.1.tar.gz?x=1";
    struct Case {
        std::string body;
        bool offered;
        std::string error;  // empty: no failure
        std::string_view why;
    };
    // The 0.2.0 row has a plain http address, which is an error for 0.3.1, yet expects no failure:
    // the version is compared before the address is judged.
    const Case cases[] = {
        {manifest("0.3.1", url), true, "", "newer"},
        {manifest("0.3.0", url), false, "", "equal"},
        {manifest("0.2.0", "http://feed.test/old"), false, "", "older: nothing else is judged"},
        {manifest("0.3.1", "http://feed.test/r.tar.gz"), false, "the update's address must be an https address",
         "plain http"},
        {manifest("0.3.1", url, ""), false, "the update feed gives no signature for the release", "unsigned"},
        {R"({"version":"0.3.1","platforms":{"darwin-x86_64":{}}})", false,
         "the update feed offers no release for linux-x86_64", "another platform only"},
        {R"({"version":"soon"})", false, "the update feed's manifest has no valid version", "no version"},
        {manifest("0.3.1-" + std::string(200'000, 'a'), url), false,
         "the update feed offers a version that is not a plain semantic version", "a pre-release of 200,000 characters"},
        {manifest("0.3.1+a..b", url), false, "the update feed offers a version that is not a plain semantic version",
         "a build part no folder may be named after"},
        {"[1]", false, "the update feed's manifest is not a JSON object", "not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto read = updater::read_manifest(c.body, "0.3.0");
        if (!c.error.empty()) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->has_value(), c.offered);
        // The first dereference reaches the optional inside the result, the second the offer
        // itself.
        if (c.offered) EXPECT_EQ((*read)->archive_name, "duradavuzida-0.3.1.tar.gz");
    }
}

TEST(Feed, TheAddressIsHttpsWithItsPlaceholdersFilled) {
    // A value from the caller's environment would hide the build's own address, so it goes first.
    unsetenv("DURADAVUZIDA_UPDATE_URL");
    if (base::build::update_url().empty()) {
        auto none = updater::feed_url("0.3.0");
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().text(), "This build has no update feed.");
    }

    // The outer spaces must be trimmed, and the placeholders become linux, x86_64 and 0.3.0.
    setenv("DURADAVUZIDA_UPDATE_URL", " https://feed.test/api/v1/update/duradavuzida/{{target}}-{{arch}}/{{current_version}} ", 1);
    EXPECT_EQ(updater::feed_url("0.3.0").value(), "https://feed.test/api/v1/update/duradavuzida/linux-x86_64/0.3.0");
    setenv("DURADAVUZIDA_UPDATE_URL", "http://feed.test/{{current_version}}", 1);
    EXPECT_EQ(updater::feed_url("0.3.0").error().text(), "the update feed must be an https address");
    unsetenv("DURADAVUZIDA_UPDATE_URL");
}
