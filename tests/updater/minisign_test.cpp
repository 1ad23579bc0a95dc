// minisign signatures made by Debian's `minisign`, checked with OpenSSL's
// Ed25519 and BLAKE2b-512: what verifies, and each way a signature fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/peers.hpp"
#include "updater/minisign.hpp"

namespace {

namespace fs = std::filesystem;
using namespace updater::minisign;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path home() { return std::getenv("HOME"); }

// `-W` leaves the secret key without a password, so neither this nor signing stops at a prompt;
// `-f` overwrites a pair already there, so both tests can make "feed". A failed ASSERT returns
// from this helper only, and the calling test runs on.
void make_key(const std::string& name) {
    ASSERT_EQ(testsupport::run_to_end({"minisign", "-G", "-W", "-f", "-p", (home() / (name + ".pub")).string(), "-s",
                                       (home() / (name + ".sec")).string()}),
              0);
}

// Signs `file` with the key `name`; the signature file's text.
std::string sign(const fs::path& file, const std::string& name, const std::string& comment, bool legacy = false) {
    // `-x` fixes the signature's path next to the file, so signing the same file again replaces
    // it. The text is therefore read back at once, and callers keep each signature as a string.
    std::vector<std::string> argv = {"minisign", "-S", "-s", (home() / (name + ".sec")).string(), "-m", file.string(),
                                     "-t", comment, "-x", file.string() + ".minisig"};
    // `-l` signs the file's own bytes instead of their BLAKE2b-512 digest.
    if (legacy) argv.push_back("-l");
    // EXPECT, because ASSERT's bare return does not compile in a function that returns a string.
    EXPECT_EQ(testsupport::run_to_end(argv), 0);
    return read_all(file.string() + ".minisig");
}

}  // namespace

TEST(Minisign, VerifiesWhatMinisignSignedAndRefusesEachAlteration) {
    make_key("feed");
    make_key("other");
    const auto key = parse_public_key(read_all(home() / "feed.pub")).value();
    const auto file = home() / "release.tar.gz";
    // The temporary stream closes at the end of the statement, so all 200003 bytes are written
    // before minisign reads them.
    std::ofstream(file, std::ios::binary) << std::string(200000, 'x') << "end";

    const auto good = sign(file, "feed", "version:0.3.1 file:release.tar.gz");
    auto verified = verify_file(file, parse_signature(good).value(), key);
    ASSERT_TRUE(verified) << verified.error().text();
    EXPECT_EQ(*verified, "version:0.3.1 file:release.tar.gz");

    // Only the comment's text changes, with five characters for five; the signature over the file
    // stays intact, so the failure must come from the check on the comment.
    auto comment_changed = good;
    comment_changed.replace(comment_changed.find("0.3.1"), 5, "0.9.9");
    const auto other_key = sign(file, "other", "version:0.3.1 file:release.tar.gz");
    const auto legacy = sign(file, "feed", "legacy", true);
    // Same length as the signed file, differing in the last byte alone, so a check that stopped
    // short of the end would pass it.
    std::ofstream(home() / "changed.tar.gz", std::ios::binary) << std::string(200000, 'x') << "enD";
    const auto large = home() / "large.tar.gz";
    // One byte over the limit. The prehashed signature of this same file verifies, which shows
    // that the limit binds the legacy form only.
    std::ofstream(large, std::ios::binary) << std::string(LEGACY_LIMIT + 1, 'x');
    const auto large_legacy = sign(large, "feed", "legacy", true);
    const auto large_prehashed = sign(large, "feed", "prehashed");

    struct Case {
        std::string signature;
        fs::path file;
        std::string error;  // empty: verifies
        std::string_view why;
    };
    const Case cases[] = {
        {legacy, file, "", "a legacy signature over the file itself"},
        {large_legacy, large, "the update is signed in the legacy minisign form, accepted only up to 16 MiB",
         "a legacy signature over a file too large to read whole"},
        {large_prehashed, large, "", "the same file signed over its digest"},
        {good, home() / "changed.tar.gz", "the update's signature does not verify", "one byte changed"},
        {comment_changed, file, "the update signature's trusted comment does not verify",
         "the trusted comment edited"},
        {other_key, file, "the update is signed with another key", "another key's id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto signature = parse_signature(c.signature);
        // Even the altered signatures must parse, so each refusal below comes from `verify_file`.
        ASSERT_TRUE(signature) << signature.error().text();
        auto result = verify_file(c.file, *signature, key);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().text();
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().text().starts_with(c.error)) << result.error().text();
        }
    }
}

TEST(Minisign, KeysAndSignaturesReadInBothForms) {
    make_key("feed");
    const auto text = read_all(home() / "feed.pub");
    // The redirection and `$HOME` need a shell; `-w0` keeps the output on one line with no newline
    // at its end.
    const auto encoded = testsupport::run_to_end({"sh", "-c", "base64 -w0 \"$HOME/feed.pub\" > \"$HOME/feed.b64\""});
    ASSERT_EQ(encoded, 0);
    const auto base64 = read_all(home() / "feed.b64");
    // Base64 turns each 3 bytes, or part of 3, into 4 characters: 152 / 4 = 38 groups, a key file
    // of 112 to 114 bytes.
    EXPECT_EQ(base64.size(), 152u) << "the build setting's length";

    const auto from_text = parse_public_key(text);
    const auto from_base64 = parse_public_key(base64);
    ASSERT_TRUE(from_text && from_base64);
    EXPECT_EQ(from_text->key, from_base64->key);
    EXPECT_EQ(from_text->key_id, from_base64->key_id);

    struct Case {
        std::string text;
        std::string_view why;
    };
    // Each text must be refused both as a key and as a signature. `RWQ=` is valid base64 but holds
    // just 2 bytes, and 151 characters is not a multiple of 4.
    const Case refused[] = {
        {"", "nothing"},
        {"untrusted comment: x\n", "no key line"},
        {"untrusted comment: x\nRWQ=\n", "a key line too short"},
        {base64.substr(0, 151), "base64 cut short"},
        {"not base64 at all!", "neither form"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_public_key(c.text));
        EXPECT_FALSE(parse_signature(c.text));
    }
}
