/*
 * Pins the pieces that decide what is downloaded and how it is verified: finding an archive's
 * digest in a checksum list, computing SHA-256 in pieces, and building the release addresses. The
 * first two work on values in memory, while the release addresses depend on two environment
 * variables that must be set before the spec is requested. The archive and its checksum list are
 * expected from the same places in the same order.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/hex.hpp"
#include "engine/bootstrap/checksum.hpp"
#include "engine/backend/release.hpp"
#include "support/temp_dir.hpp"

namespace bootstrap = engine::bootstrap;

TEST(ChecksumFor, ReadsTheListLineByLine) {
    struct Case {
        std::string why;
        std::string sums;
        std::optional<std::string> digest;
    };
    // A line is split into words: the first is the digest, returned in lower case, the second is
    // the file name after its leading stars are dropped, and further words are ignored. A line
    // with fewer than two words stops the whole search, so a matching line after it is not found.
    const Case cases[] = {
        {"two-space format", "aa11  other.zip\nbb22  engine.tar.gz\n", "bb22"},
        {"upper-case digest and the binary-mode star", "BB22 *engine.tar.gz\n", "bb22"},
        {"several stars are all dropped", "bb22 **engine.tar.gz", "bb22"},
        {"carriage returns before the line feed", "aa11  other\r\nbb22  engine.tar.gz\r\n", "bb22"},
        {"tabs and runs of blanks separate words", "bb22\t \tengine.tar.gz   extra words", "bb22"},
        {"names compare exactly", "bb22  Engine.tar.gz\nbb23  engine.tar.gz.sig\n", std::nullopt},
        {"a first line with one word ends the search", "justoneword\nbb22  engine.tar.gz\n", std::nullopt},
        {"a blank line hides what follows", "aa11  x\n\nbb22  engine.tar.gz\n", std::nullopt},
        {"an empty list", "", std::nullopt},
        {"the digest's form is not checked", "not-hex!  engine.tar.gz", "not-hex!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bootstrap::checksum_for(c.sums, "engine.tar.gz"), c.digest);
    }
}

TEST(Digest, HexAndStreamingSha256) {
    // Chosen so that padding shows: 0 must become "00" and 10 must become "0a", two digits per
    // byte.
    const std::uint8_t bytes[] = {0, 171, 255, 10};
    EXPECT_EQ(base::hex_lower(bytes), "00abff0a");

    bootstrap::Sha256 whole;
    whole.update("hello world");
    bootstrap::Sha256 pieces;
    pieces.update("hello");
    // An empty piece must not change the digest, which depends only on the joined bytes and not on
    // where they were split.
    pieces.update("");
    pieces.update(" world");
    const std::string expected = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
    EXPECT_EQ(whole.finish_hex(), expected);
    EXPECT_EQ(pieces.finish_hex(), expected);
}

TEST(InstallSpec, ReleaseAddressesSiteFirstThenMirror) {
    // Ends in a slash while the mirror below does not; the expected addresses have a single slash
    // after both.
    testsupport::ScopedEnv site("DURADAVUZIDA_ENGINE_SITE_URL", "http://127.0.0.1:1/site/");
    testsupport::ScopedEnv mirror("DURADAVUZIDA_ENGINE_MIRROR_URL", "http://127.0.0.1:2/mirror");
    auto release = engine::backend::cloak::install_spec();
    EXPECT_EQ(release.version, "145.0.7632.109.2");
    EXPECT_EQ(release.archive, "cloakbrowser-darwin-x64.tar.gz");
    EXPECT_EQ(release.archive_urls,
              (std::vector<std::string>{
                  "http://127.0.0.1:1/site/chromium-v145.0.7632.109.2/cloakbrowser-darwin-x64.tar.gz",
                  "http://127.0.0.1:2/mirror/chromium-v145.0.7632.109.2/cloakbrowser-darwin-x64.tar.gz"}));
    const auto* sums = std::get_if<engine::backend::ChecksumSource::SumsUrls>(&release.checksum_source.form);
    // get_if gives null when the variant holds another form of checksum source, so this has to
    // come before the list is read.
    ASSERT_NE(sums, nullptr);
    EXPECT_EQ(sums->urls, (std::vector<std::string>{"http://127.0.0.1:1/site/chromium-v145.0.7632.109.2/SHA256SUMS",
                                                    "http://127.0.0.1:2/mirror/chromium-v145.0.7632.109.2/SHA256SUMS"}));

    auto fp = engine::backend::fpchromium::install_spec();
    // This engine's spec can fail, so its result is tested before use, unlike the one above, which
    // is read directly.
    ASSERT_FALSE(fp);
    EXPECT_EQ(fp.error().text(), "fingerprint-chromium publishes no macOS x86_64 build (Apple Silicon only)");
}
