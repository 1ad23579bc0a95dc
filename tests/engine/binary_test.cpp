/*
 * Checks how the browser engine is located on disk: which cache folder applies, which installed
 * version folder wins, and how an explicit path overrides the search. The state under test is the
 * process environment plus folders on disk, so setup goes through ScopedEnv and TempDir objects
 * whose scope decides what the next lookup sees. The Cache fixture joins the two by pointing the
 * cache variable at a temporary folder that it fills with version folders. The last two tests need
 * no files: they pin the text rules that take a version out of a path and turn it into a
 * comparable key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "base/fields.hpp"
#include "catalogue/types.hpp"
#include "engine/binary.hpp"
#include "logging/log.hpp"
#include "support/temp_dir.hpp"

using namespace engine::binary;
using engine::backend::Backend;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

constexpr const char* EXE = "Chromium.app/Contents/MacOS/Chromium";

// HOME must be set: getenv returns null for a missing variable, and a path cannot be built from
// null.
fs::path home() { return fs::path(std::getenv("HOME")); }

// A cache folder in a temporary folder, named by VORNE_ENGINE_CACHE_DIR.
struct Cache {
    // Must stay above env, whose initializer reads dir.path(): members are built in declaration
    // order and destroyed in reverse.
    TempDir dir{"cache"};
    ScopedEnv env{"VORNE_ENGINE_CACHE_DIR", dir.path().c_str()};

    // Writes a small script at the nested executable path, which is what makes a version folder
    // count as installed, and returns the full path that a lookup should give back.
    fs::path install(std::string_view folder) {
        auto exe = dir / folder / EXE;
        write_file(exe, "#!/bin/sh\n");
        return exe;
    }
    void empty_folder(std::string_view folder) { fs::create_directories(dir / folder); }
};

}  // namespace

TEST(EngineBinary, HighestNumericVersionWins) {
    struct Case {
        std::string_view why;
        std::vector<std::string_view> installed;
        std::vector<std::string_view> without_executable;
        std::optional<std::string_view> winner;
        // Kept last with a default so that rows about Cloak can leave it out.
        Backend backend = Backend::Cloak;
    };
    // The 9 against 10.0 row shows why text order is not enough: as text "9" sorts above "10.0",
    // but the keys {9} and {10, 0} put 10.0 first. In the same way 142.0.2 beats 99 in the last
    // row. "beta" gives the key {0}, so it loses to {1} yet still wins when it is alone.
    const Case cases[] = {
        {"numeric parts compare as numbers",
         {"chromium-145.0.7632.109.2", "chromium-145.0.7632.99.9", "chromium-146.0.1"}, {}, "chromium-146.0.1"},
        {"9 is below 10.0", {"chromium-9", "chromium-10.0"}, {}, "chromium-10.0"},
        {"a prefix key is lower", {"chromium-145.0.7632.109.2", "chromium-145.0.7632.109"}, {},
         "chromium-145.0.7632.109.2"},
        {"a folder without the executable is ignored even when highest", {"chromium-100"}, {"chromium-200"},
         "chromium-100"},
        {"a non-numeric name counts as 0 and loses", {"chromium-beta", "chromium-1"}, {}, "chromium-1"},
        {"a non-numeric name alone still counts", {"chromium-beta"}, {}, "chromium-beta"},
        {"the bare prefix counts", {"chromium-"}, {}, "chromium-"},
        {"other names and the other engine's folders are ignored",
         {"fingerprint-chromium-300", "Chromium-400", "xchromium-500"}, {}, std::nullopt},
        {"nothing installed", {}, {"chromium-1"}, std::nullopt},
        {"the other engine's prefix", {"chromium-300", "fingerprint-chromium-142.0.2", "fingerprint-chromium-99"}, {},
         "fingerprint-chromium-142.0.2", Backend::FpChromium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Built anew for each row, so that folders from one case cannot win in the next.
        Cache cache;
        for (auto f : c.installed) cache.install(f);
        for (auto f : c.without_executable) cache.empty_folder(f);
        auto found = find_binary(c.backend);
        if (c.winner) EXPECT_EQ(found, cache.dir / *c.winner / EXE);
        else EXPECT_EQ(found, std::nullopt);
    }
}

TEST(EngineBinary, BinaryPathVariablesNameAnExistingFile) {
    Cache cache;
    // A high version that is present throughout, so a result other than this one shows that the
    // variable took effect, and getting this one shows the fallback.
    cache.install("chromium-999");
    TempDir own;
    auto file = own / "my-chromium";
    write_file(file, "x");
    fs::create_symlink(file, own / "link");

    {
        ScopedEnv v("CLOAKBROWSER_BINARY_PATH", file.c_str());
        EXPECT_EQ(find_binary(Backend::Cloak), file) << "wins over any cache version";
        // The cache holds only a "chromium-" folder, which does not carry this engine's prefix, so
        // nothing is found for it either way.
        EXPECT_EQ(find_binary(Backend::FpChromium), std::nullopt) << "the other engine's variable";
    }
    {
        ScopedEnv v("CLOAKBROWSER_BINARY_PATH", (own / "link").c_str());
        // The link's own path is returned, not the path of the file it points to.
        EXPECT_EQ(find_binary(Backend::Cloak), own / "link") << "links are followed";
    }
    // The first value exists but is a folder, the second does not exist; neither is an error, and
    // the search goes on to the cache.
    for (const auto& ignored : {own.path(), own / "missing"}) {
        SCOPED_TRACE(ignored.string());
        ScopedEnv v("CLOAKBROWSER_BINARY_PATH", ignored.c_str());
        EXPECT_EQ(find_binary(Backend::Cloak), cache.dir / "chromium-999" / EXE);
    }
    {
        ScopedEnv v("VORNE_ENGINE_BINARY_PATH", file.c_str());
        EXPECT_EQ(find_binary(Backend::FpChromium), file);
    }
}

TEST(EngineBinary, CacheFolderVariablesAndTheirWarning) {
    {
        // A null value leaves the variable unset for this scope, which brings out the default
        // folder of each engine.
        ScopedEnv unset("VORNE_ENGINE_CACHE_DIR", nullptr);
        EXPECT_EQ(cache_dir(Backend::Cloak), home() / ".cloakbrowser");
        EXPECT_EQ(cache_dir(Backend::FpChromium), home() / ".duradavuzida" / "engine");
    }
    {
        ScopedEnv empty("VORNE_ENGINE_CACHE_DIR", "");
        EXPECT_EQ(cache_dir(Backend::Cloak), home() / ".cloakbrowser") << "empty is ignored";
    }
    {
        ScopedEnv padded("VORNE_ENGINE_CACHE_DIR", " /x/y ");
        EXPECT_EQ(cache_dir(Backend::FpChromium), fs::path(" /x/y ")) << "used untrimmed, for both engines";
    }

    ScopedEnv old("CLOAKBROWSER_CACHE_DIR", "/old/cache");
    // Captured messages add up from here to the end of the test, so the counts below cover all
    // later calls together.
    logging::Capture capture;
    {
        ScopedEnv unset("VORNE_ENGINE_CACHE_DIR", nullptr);
        EXPECT_EQ(cache_dir(Backend::Cloak), home() / ".cloakbrowser") << "never used";
        // The second call with the same settings; together with the one above it accounts for the
        // two warnings expected below.
        cache_dir(Backend::Cloak);
    }
    auto warnings = capture.matching("CLOAKBROWSER_CACHE_DIR is no longer read; use VORNE_ENGINE_CACHE_DIR");
    ASSERT_EQ(warnings.size(), 2u) << "warned on every call";
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    EXPECT_EQ(warnings[0].target, "radivedodere_roz::engine::binary");
    {
        ScopedEnv set("VORNE_ENGINE_CACHE_DIR", "/new");
        cache_dir(Backend::Cloak);
    }
    // Still 2 after a third call: the shorter search text would also catch a differently worded
    // warning about the old variable.
    EXPECT_EQ(capture.matching("CLOAKBROWSER_CACHE_DIR").size(), 2u) << "no warning when the new variable applies";
}

TEST(EngineBinary, RequireBinaryNamesTheFolderAndTheVariable) {
    // The two failures below rely on the default folders under HOME holding no installed engine.
    ScopedEnv unset("VORNE_ENGINE_CACHE_DIR", nullptr);
    auto cloak = require_binary(Backend::Cloak);
    ASSERT_FALSE(cloak);
    EXPECT_EQ(cloak.error().text(), "Browser engine not installed. Download it from the app banner (it installs to " +
                                        (home() / ".cloakbrowser").string() + ") or set CLOAKBROWSER_BINARY_PATH.");
    auto fp = require_binary(Backend::FpChromium);
    ASSERT_FALSE(fp);
    EXPECT_EQ(fp.error().text(), "Browser engine not installed. Download it from the app banner (it installs to " +
                                     (home() / ".duradavuzida/engine").string() +
                                     ") or set VORNE_ENGINE_BINARY_PATH.");

    // Sets the cache variable again inside the scope of the unset above, so the same call that
    // failed now succeeds.
    Cache cache;
    auto exe = cache.install("chromium-1.2");
    EXPECT_EQ(require_binary(Backend::Cloak).value(), exe);
}

TEST(EngineBinary, StatusOfTheSelectedEngine) {
    Cache cache;
    EXPECT_EQ(base::record_json(status()).dump(), R"({"found":false,"path":null,"variable":"CLOAKBROWSER_BINARY_PATH"})")
        << "the variable is named even when nothing is found";
    auto exe = cache.install("chromium-145.0.7632.109.2");
    auto s = status();
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(s, (BinaryStatus{true, exe.string(), "CLOAKBROWSER_BINARY_PATH"}));
    // The path is pasted in without JSON escaping, so this holds for temporary paths without
    // quotes or backslashes.
    EXPECT_EQ(base::record_json(s).dump(),
              R"({"found":true,"path":")" + exe.string() + R"(","variable":"CLOAKBROWSER_BINARY_PATH"})");

    catalogue::TypeCollection types;
    BinaryStatus::type_reference(types);
    // Types are looked up by module name and type name together, so both strings are part of what
    // is checked.
    auto* named = types.find("radivedodere_roz::engine::binary", "BinaryStatus");
    ASSERT_NE(named, nullptr);
    const auto& fields = std::get<catalogue::StructShape>(named->shape).fields;
    // Stops the test here on a wrong count, before the fields are indexed.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "found");
    EXPECT_EQ(fields[2].name, "variable");
    // The path has to be described as nullable text, matching the null that the JSON shows when
    // nothing is found.
    EXPECT_EQ(fields[1].type, catalogue::nullable(catalogue::prim(catalogue::Primitive::Text)));
}

TEST(EngineBinary, VersionFromPath) {
    struct Case {
        Backend backend;
        std::string_view path;
        std::optional<std::string_view> version;
    };
    // The prefix has to begin a path component and be followed by some text.
    // "fingerprint-chromium-142.0" contains "chromium-" but does not start with it, so Cloak gets
    // nothing from it. The component may be the first of a relative path or the last of an
    // absolute one.
    const Case cases[] = {
        {Backend::Cloak, "/c/chromium-145.0.7632.109.2/Chromium.app/Contents/MacOS/Chromium", "145.0.7632.109.2"},
        {Backend::Cloak, "/opt/Chromium.app/Contents/MacOS/Chromium", std::nullopt},
        {Backend::Cloak, "/c/chromium-1.2/y/chromium-/bin", "1.2"},  // the bare prefix is passed over
        {Backend::Cloak, "/c/fingerprint-chromium-142.0/Chromium.app/Contents/MacOS/Chromium", std::nullopt},
        {Backend::FpChromium, "/c/fingerprint-chromium-142.0/Chromium.app/Contents/MacOS/Chromium", "142.0"},
        {Backend::Cloak, "chromium-7/Chromium", "7"},
        {Backend::Cloak, "/chromium-8", "8"},
        {Backend::Cloak, "/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(version_from_path(c.backend, c.path), c.version);
    }
}

TEST(EngineBinary, VersionKey) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view text;
        std::vector<std::uint64_t> key;
    };
    // Each part between dots is parsed as a whole into 64 bits, and a part that does not parse
    // becomes 0 instead of being cut short: "1a.2" gives {0, 2}, not {1, 2}. One leading plus is
    // accepted, two are not. The largest 64-bit value is kept, while one more gives 0 rather than
    // wrapping or stopping at the limit. Empty text is still one part, so a key is not empty here.
    const Case cases[] = {
        {"145.0.7632.109", {145, 0, 7632, 109}},
        {"+5.1", {5, 1}},
        {"+", {0}},
        {"-1", {0}},
        {"", {0}},
        {"1..2", {1, 0, 2}},
        {"1a.2", {0, 2}},
        {"18446744073709551615", {max}},
        {"18446744073709551616", {0}},
        {"++5", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(version_key(c.text), c.key);
    }
    // Vectors compare element by element, and when one runs out first the shorter is lower; this
    // is what ranks a build with an extra part above its base version.
    EXPECT_LT(version_key("145.0.7632.109"), version_key("145.0.7632.109.2"));
}
