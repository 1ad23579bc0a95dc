/*
 * Covers how an unpacked browser extension gets from the application's resources into a profile. A
 * source folder is resolved first, then copied to "data/ext" in the profile together with a
 * private config file, and its id is added to the pinned ones in the profile's Preferences. The
 * tests work on temporary folders and compare complete file contents, so key order and spacing are
 * part of what they fix.
 */
#include "engine/extension.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "support/app.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace ext = engine::extension;
using testsupport::read_file;
using testsupport::app_with_resources;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

TEST(ExtensionTest, UnpackedIdIsTheEnginesDerivation) {
    EXPECT_EQ(ext::unpacked_extension_id("/opt/ext"), "ghppboclmmdoancmeafonokmglhfnpko");
    // The id is derived from the path as text, so a trailing slash yields another id for the same
    // folder. The path used here has to be spelled exactly as the engine gets it.
    EXPECT_NE(ext::unpacked_extension_id("/opt/ext/"), ext::unpacked_extension_id("/opt/ext"));
}

TEST(ExtensionTest, ResolveTakesTheFirstFolderWithAManifest) {
    TempDir res;
    write_file(res / "resources/vorne-ads-ext/manifest.json", "{}");
    write_file(res / "vorne-ads-ext/manifest.json", "{}");
    write_file(res / "nimba-tools-ext/manifest.json", "{}");
    TempDir no_manifest, own;
    write_file(own / "manifest.json", "{}");
    auto app = app_with_resources(res.path());

    // Both places hold a manifest, and the one below "resources" wins; the second extension exists
    // only at the top level and is found there.
    EXPECT_EQ(ext::resolve_ext_dist(app).value(), res.path() / "resources/vorne-ads-ext");
    EXPECT_EQ(ext::resolve_nimba_tools_dist(app).value(), res.path() / "nimba-tools-ext");
    {
        // An override pointing to a folder without a manifest is passed over, and the search goes
        // on with the resources.
        ScopedEnv env("VORNE_ADS_EXT_PATH", no_manifest.path().c_str());
        EXPECT_EQ(ext::resolve_ext_dist(app).value(), res.path() / "resources/vorne-ads-ext");
    }
    {
        ScopedEnv env("VORNE_NIMBA_TOOLS_EXT_PATH", own.path().c_str());
        EXPECT_EQ(ext::resolve_nimba_tools_dist(app).value(), own.path());
    }

    TempDir empty;
    auto missing = ext::resolve_ext_dist(app_with_resources(empty.path()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Msg);
    // The message names the variable, so the reader learns how to point to a folder by hand.
    EXPECT_NE(missing.error().text().find("VORNE_ADS_EXT_PATH"), std::string::npos);
}

TEST(ExtensionTest, StagingReplacesTheCopyAndWritesThePrivateConfig) {
    TempDir src, profile;
    write_file(src / "manifest.json", R"({"manifest_version":3})");
    write_file(src / "js/background.js", "old");
    write_file(src / "stale.txt", "gone next time");

    // The quotes in the name check that the config is written with JSON escaping.
    ext::ExtContext ctx{7, "Shop \"A\"", "http://127.0.0.1:5000", "ab12", std::nullopt, true};
    auto staged = ext::stage_for_profile(profile.path(), src.path(), ctx);
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(*staged, profile.path() / "data/ext");

    // Changes the source between two stagings: a removed file must vanish from the copy, so the
    // old copy cannot simply be written over.
    fs::remove(src / "stale.txt");
    write_file(src / "js/background.js", "new");
    ctx.profile_id = -3;
    ctx.access_token = "tok";
    staged = ext::stage_for_profile(profile.path(), src.path(), ctx);
    ASSERT_TRUE(staged) << staged.error().text();

    EXPECT_FALSE(fs::exists(*staged / "stale.txt"));
    EXPECT_EQ(read_file(*staged / "js/background.js"), "new");
    EXPECT_EQ(read_file(*staged / "manifest.json"), R"({"manifest_version":3})");
    // Keys are sorted, indented by two spaces and without a final newline. The second context's
    // values must replace the first's, including the negative id.
    EXPECT_EQ(read_file(*staged / "vorne-config.json"),
              "{\n"
              "  \"accessToken\": \"tok\",\n"
              "  \"apiBase\": \"http://127.0.0.1:5000\",\n"
              "  \"connectToken\": \"ab12\",\n"
              "  \"mcpEnabled\": true,\n"
              "  \"profileId\": -3,\n"
              "  \"profileName\": \"Shop \\\"A\\\"\"\n"
              "}");
    // The file holds the access and connect tokens, so only its owner may read it.
    EXPECT_EQ(testsupport::mode_of(*staged / "vorne-config.json"), 0600u);
}

TEST(ExtensionTest, StagingWithoutTokenWritesEmptyText) {
    TempDir src, profile;
    write_file(src / "manifest.json", "{}");
    auto staged = ext::stage_for_profile(profile.path(), src.path(), {1, "p", "", "t", std::nullopt, false});
    ASSERT_TRUE(staged);
    auto config = nlohmann::json::parse(read_file(*staged / "vorne-config.json"));
    // A missing token becomes an empty text, not null or an absent key, so the config has the same
    // six keys either way.
    EXPECT_EQ(config["accessToken"], "");
    EXPECT_EQ(config.size(), 6u);
}

TEST(ExtensionTest, CopyFollowsFileLinksAndFailsOnMissingSource) {
    TempDir src, dst, outside;
    write_file(outside / "real.js", "content");
    fs::create_directories(src.path());
    fs::create_symlink(outside / "real.js", src / "linked.js");
    ASSERT_TRUE(ext::copy_dir_all(src.path(), dst / "out"));
    // The copy holds the content itself, so it keeps working when the link's target is later moved
    // or removed.
    EXPECT_FALSE(fs::is_symlink(dst / "out/linked.js"));
    EXPECT_EQ(read_file(dst / "out/linked.js"), "content");

    auto missing = ext::copy_dir_all(src / "nope", dst / "out2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
}

TEST(ExtensionTest, PinningEditsOnlyThePins) {
    struct Case {
        std::optional<std::string_view> before;  // nothing: no Preferences file
        std::vector<std::string> ids;
        std::optional<std::string_view> after;   // nothing: file unchanged
        std::optional<std::string_view> error;
        std::string_view why;
    };
    // Broken JSON is replaced, but valid JSON of an unexpected shape is refused and left as it
    // was, since rewriting it would lose data. Adding "aaa", "bbb", "bbb" to a list with "aaa"
    // gives just "aaa", "bbb". With no ids the call succeeds before the content matters, so even a
    // broken file stays.
    const Case cases[] = {
        {std::nullopt, {"aaa"}, R"({"extensions":{"pinned_extensions":["aaa"]}})", std::nullopt, "missing file"},
        {R"({"z": 1, "extensions": {"pinned_extensions": ["aaa"]}, "a": {"y": 2, "b": 1}})", {"aaa", "bbb", "bbb"},
         R"({"a":{"b":1,"y":2},"extensions":{"pinned_extensions":["aaa","bbb"]},"z":1})", std::nullopt,
         "known id kept, repeated id once, others carried, compact and sorted"},
        {R"({"extensions":{"pinned_extensions":[5]}})", {"aaa"}, R"({"extensions":{"pinned_extensions":[5,"aaa"]}})",
         std::nullopt, "non-strings stay"},
        {"{broken", {"aaa"}, R"({"extensions":{"pinned_extensions":["aaa"]}})", std::nullopt, "broken JSON replaced"},
        {"[1,2]", {"aaa"}, std::nullopt, "Preferences is not a JSON object", "array refused"},
        {R"({"extensions":null})", {"aaa"}, std::nullopt, "Preferences.extensions is not an object", "null is not missing"},
        {R"({"extensions":{"pinned_extensions":3}})", {"aaa"}, std::nullopt, "pinned_extensions is not an array",
         "number refused"},
        {"{broken", {}, std::nullopt, std::nullopt, "no ids: file not touched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        auto prefs = dir / "Default/Preferences";
        if (c.before) write_file(prefs, *c.before);
        auto pinned = ext::pin_in_profile(dir.path(), c.ids);
        if (c.error) {
            ASSERT_FALSE(pinned);
            EXPECT_EQ(pinned.error(), AppError::msg(std::string(*c.error)));
        } else {
            ASSERT_TRUE(pinned) << pinned.error().text();
        }
        // With no expected result the file must equal its earlier content, or still be absent if
        // there was none.
        if (c.after) EXPECT_EQ(read_file(prefs), *c.after);
        else if (c.before) EXPECT_EQ(read_file(prefs), *c.before);
        else EXPECT_FALSE(fs::exists(prefs));
    }
}

TEST(ExtensionTest, UnreadablePreferencesAreNotReplaced) {
    TempDir dir;
    // A folder in the file's place makes reading fail for any user, unlike removed permissions,
    // which root would bypass. A read error must not be treated like a missing or broken file,
    // because the real settings may still be there.
    fs::create_directories(dir / "Default/Preferences");  // exists, cannot be read as a file
    auto pinned = ext::pin_in_profile(dir.path(), {"aaa"});
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(dir / "Default/Preferences"));
}
