#include "engine/icon.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/app_handle.hpp"
#include "logging/log.hpp"
#include "support/app.hpp"
#include "support/fake_tool.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using engine::icon::ensure_chrome_icon;
using engine::icon::Tools;
using testsupport::read_file;
using Calls = std::vector<std::vector<std::string>>;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

class IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(resources_ / "resources/chrome.icns", "chrome icon");
        binary_ = engines_ / "chromium-145.0/Chromium.app/Contents/MacOS/Chromium";
        write_file(binary_, "");
        write_file(resources() / "app.icns", "engine icon");
        tools_ = {fake_tool("codesign", 0), fake_tool("touch", 0)};
    }

    desktop::AppHandle app(std::optional<fs::path> resource_dir) const {
        return testsupport::app_with_resources(std::move(resource_dir));
    }
    desktop::AppHandle app() const { return app(resources_.path()); }

    fs::path bundle() const { return engines_ / "chromium-145.0/Chromium.app"; }
    fs::path resources() const { return bundle() / "Contents/Resources"; }

    // A stand-in tool that records its arguments and exits with `status`.
    fs::path fake_tool(const std::string& name, int status) const { return fakes_.add(name, {.status = status}); }

    TempDir resources_, engines_, tools_dir_;
    testsupport::FakeTools fakes_{tools_dir_.path()};
    fs::path binary_;
    Tools tools_;
};

}  // namespace

TEST_F(IconTest, FirstLaunchPatchesSignsAndMarksOnce) {
    logging::Capture logs;
    ensure_chrome_icon(app(), binary_, tools_);
    EXPECT_EQ(read_file(resources() / "app.icns"), "chrome icon");
    EXPECT_TRUE(fs::exists(resources() / ".vorne_chrome_icon"));
    EXPECT_EQ(fs::file_size(resources() / ".vorne_chrome_icon"), 0u);
    EXPECT_EQ(fakes_.calls_of("codesign"), (Calls{{"--force", "--sign", "-", bundle().string()}}));
    EXPECT_EQ(fakes_.calls_of("touch"), (Calls{{bundle().string()}}));
    auto done = logs.matching("patched engine Dock icon to Chrome");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].target, "radivedodere_roz::engine::icon");

    write_file(resources() / "app.icns", "engine icon again");
    ensure_chrome_icon(app(), binary_, tools_);
    EXPECT_EQ(read_file(resources() / "app.icns"), "engine icon again");
    EXPECT_EQ(fakes_.calls_of("codesign"), (Calls{{"--force", "--sign", "-", bundle().string()}}));
}

TEST_F(IconTest, SigningFailuresStillLeaveTheMarker) {
    struct Case {
        fs::path codesign;
        std::string_view warning;
    };
    const Case cases[] = {
        {fake_tool("codesign-fails", 3), "codesign re-sign of the engine bundle returned non-zero"},
        {tools_dir_ / "no-such-codesign", "codesign re-sign of the engine bundle failed: "},
        {fs::path(), "codesign re-sign of the engine bundle failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codesign.string());
        fs::remove(resources() / ".vorne_chrome_icon");
        logging::Capture logs;
        ensure_chrome_icon(app(), binary_, {c.codesign, tools_.touch});
        EXPECT_EQ(logs.matching(c.warning).size(), 1u);
        EXPECT_TRUE(fs::exists(resources() / ".vorne_chrome_icon"));
        EXPECT_EQ(read_file(resources() / "app.icns"), "chrome icon");
    }
}

TEST_F(IconTest, NothingChangesWithoutABundleOrAnIcon) {
    TempDir usr;
    write_file(usr / "lib/chromium/chromium", "");
    struct Case {
        fs::path binary;
        std::optional<fs::path> resource_dir;
        std::string_view warning;
    };
    const Case cases[] = {
        {"Chromium", resources_.path(), "cannot derive .app bundle root; skipping icon patch"},
        {usr / "lib/chromium/chromium", resources_.path(), "engine is not inside an .app bundle; skipping icon patch"},
        {binary_, std::nullopt, "skipping engine Dock icon patch: bundled chrome.icns not found"},
        {binary_, engines_.path(), "skipping engine Dock icon patch: bundled chrome.icns not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary.string());
        logging::Capture logs;
        ensure_chrome_icon(app(c.resource_dir), c.binary, tools_);
        EXPECT_EQ(logs.matching(c.warning).size(), 1u);
        EXPECT_EQ(read_file(resources() / "app.icns"), "engine icon");
        EXPECT_FALSE(fs::exists(resources() / ".vorne_chrome_icon"));
        EXPECT_EQ(fakes_.calls_of("codesign"), Calls{});
    }
}

TEST_F(IconTest, FailedCopyIsRetriedNextLaunch) {
    fs::remove(resources() / "app.icns");
    fs::create_directories(resources() / "app.icns/blocked");  // a folder cannot be overwritten by the copy
    logging::Capture logs;
    ensure_chrome_icon(app(), binary_, tools_);
    auto lines = logs.matching("failed to write Chrome icon: ");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].fields.size(), 1u);
    EXPECT_EQ(lines[0].fields[0].name, "target");
    EXPECT_FALSE(fs::exists(resources() / ".vorne_chrome_icon"));
    EXPECT_EQ(fakes_.calls_of("codesign"), Calls{});
}

TEST_F(IconTest, SystemToolsAreAbsoluteOrAbsent) {
    const auto& tools = engine::icon::system_tools();
    for (const auto& tool : {tools.codesign, tools.touch})
        EXPECT_TRUE(tool.empty() || tool.is_absolute()) << tool;
    EXPECT_EQ(&tools, &engine::icon::system_tools());
}
