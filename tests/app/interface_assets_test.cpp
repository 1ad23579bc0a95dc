// The interface as the executable carries it: every file of the fresh build,
// decoded to its bytes, and the rules by which a request finds its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/assets.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

// The table is built on the first call and then shared by every test in the process; the reference
// stays valid because the static lives until the program ends.
const desktop::AssetTable& table() {
    static const auto assets = app::interface_assets();
    return assets;
}

TEST(InterfaceAssets, EveryFileOfTheBuildDecodesToItsBytes) {
    int files = 0, scripts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(UI_BUILD_DIR)) {
        if (!entry.is_regular_file()) continue;
        // A key is the path below the build folder with a leading slash and forward slashes:
        // version.json in the _app folder becomes /_app/version.json.
        auto key = "/" + fs::relative(entry.path(), UI_BUILD_DIR).generic_string();
        SCOPED_TRACE(key);
        auto bytes = table().lookup(key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(*bytes == read_file(entry.path())) << "decoded bytes differ from the built file";
        ++files;
        if (key.ends_with(".js")) ++scripts;
    }
    // Guards against a loop that checked next to nothing: an almost empty build folder would
    // otherwise pass.
    EXPECT_GT(files, 10);
    // Every script file's hash, then the bootstrap script's.
    EXPECT_EQ(table().script_hashes("/index.html").size(), static_cast<std::size_t>(scripts) + 1);
    EXPECT_EQ(table().script_hashes("/favicon.png").size(), static_cast<std::size_t>(scripts));
    for (auto hash : table().script_hashes("/index.html")) {
        // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters ending in one =.
        // With the 8 characters of 'sha256- in front and the closing quote that makes 8 + 44 + 1 =
        // 53.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
}

TEST(InterfaceAssets, RequestsResolveToTheirFileOrTheIndexPage) {
    struct Case {
        std::string_view target;
        std::string_view key;
        std::string_view type;
        bool policy;
        std::string_view why;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html", true, "the root is the index page"},
        {"", "/index.html", "text/html", true, "the empty path too"},
        {"/proxies", "/index.html", "text/html", true, "a screen path: the router takes it on the client"},
        {"/mcp/", "/index.html", "text/html", true, "one trailing slash is dropped"},
        {"/settings?tab=1#x", "/index.html", "text/html", true, "query and fragment are ignored"},
        {"/index", "/index.html", "text/html", true, "found through the .html candidate"},
        {"/no/such/file.js", "/index.html", "text/html", true, "an unknown path falls back to the index page"},
        {"/_app/version.json", "/_app/version.json", "application/json", false, "the build stamp, no policy"},
        {"/_app/%76ersion.json", "/_app/version.json", "application/json", false, "percent-encoded key"},
        {"/favicon.png", "/favicon.png", "image/png", false, "the page icon, typed by its bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto served = table().resolve(c.target);
        ASSERT_TRUE(served.has_value());
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.type);
        // Only the presence of a policy is compared here; its text is checked in the next test.
        EXPECT_EQ(served->policy.has_value(), c.policy);
    }
}

TEST(InterfaceAssets, FontsAndScriptsAreTypedAndThePagePolicyListsEveryHash) {
    std::string font, script;
    for (const auto& entry : fs::recursive_directory_iterator(UI_BUILD_DIR)) {
        auto key = "/" + fs::relative(entry.path(), UI_BUILD_DIR).generic_string();
        // A later match overwrites an earlier one and the directory order is unspecified, so
        // whichever font and script come last must pass the type checks.
        if (key.ends_with(".ttf")) font = key;
        if (key.ends_with(".js")) script = key;
    }
    // An empty key would resolve to the index page and fail below with a misleading type, so a
    // build without a font or script stops here.
    ASSERT_FALSE(font.empty());
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(table().resolve(font)->content_type, "application/font-sfnt");
    EXPECT_EQ(table().resolve(script)->content_type, "text/javascript");

    auto policy = table().resolve("/")->policy.value();
    std::string expected_script_src = "script-src 'self'";
    // Each hash already carries its quotes, and they are joined in the table's own order, so the
    // policy must list them in that same order.
    for (auto hash : table().script_hashes("/index.html")) expected_script_src += " " + std::string(hash);
    const std::string expected = std::string("default-src 'self'; img-src 'self' asset: data:; font-src 'self' data:; "
                                             "style-src 'self' 'unsafe-inline'; ") +
                                 expected_script_src + "; connect-src 'self' ipc:";
    EXPECT_EQ(policy, expected);
}

}  // namespace
