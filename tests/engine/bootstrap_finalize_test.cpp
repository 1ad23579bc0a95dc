// Its own program: "xattr" is looked up once per process, so PATH must name
// the fake tool before the first call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/backend.hpp"
#include "engine/bootstrap/install.hpp"
#include "support/archive_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

using testsupport::mode_of;

}  // namespace

// Takes an executable from mode 0600 to 0755 and checks the exact arguments of the attribute call.
TEST(FinalizeExecutable, AddsExecuteBitsAndClearsAttributesWithXattrFromPath) {
    TempDir dir("finalize");
    // Its output is only noise, so the call must work without regard to what the tool prints.
    testsupport::FakeTools bin(dir / "bin");
    bin.add("xattr", {.stdout_text = "noise\n", .stderr_text = "noise\n"});
    // The first folder does not exist, so the lookup has to move on to the next one. The system
    // folders stay at the end for the commands that scripts need.
    ScopedEnv path("PATH", (dir.path().string() + "/missing:" + bin.dir().string() + ":/usr/bin:/bin").c_str());
    auto cache = dir / "cache";
    ScopedEnv cache_env("VORNE_ENGINE_CACHE_DIR", cache.c_str());

    auto version = cache / "chromium-1.0";
    auto exe = version / testsupport::ENGINE_EXECUTABLE;
    write_file(exe, "bin");
    ::chmod(exe.c_str(), 0600);

    engine::bootstrap::finalize_executable(engine::backend::Backend::Cloak, version);
    EXPECT_EQ(mode_of(exe), 0755u);
    using Calls = std::vector<std::vector<std::string>>;
    // The call names the whole version folder, not just the executable; -r makes xattr go through
    // everything below it.
    EXPECT_EQ(bin.calls_of("xattr"), (Calls{{"-cr", version.string()}}));

    // Without an installed executable it still clears the folder and never fails.
    fs::remove_all(version);
    fs::create_directories(version);
    engine::bootstrap::finalize_executable(engine::backend::Backend::Cloak, version);
    // Recorded calls add up, so the first entry is from the run above and the second from the run
    // without an executable.
    EXPECT_EQ(bin.calls_of("xattr"), (Calls{{"-cr", version.string()}, {"-cr", version.string()}}));
}

// chmod follows links, so changing the mode of the executable's path changes whatever file it
// points to; this is why the target's real place decides.
TEST(FinalizeExecutable, OnlyAFileInsideTheVersionFolderBecomesExecutable) {
    struct Case {
        std::string why;
        std::string link;  // what the executable links to, from its own folder
        std::string target;  // the file it names, below the test folder
        bool made_executable;
    };
    // Links are read from Contents/MacOS. Four steps up reach the cache folder and five reach the
    // test folder, so the second row ends at the victim outside the cache. The third ends inside
    // the cache but in chromium-0.9, which shows that the limit is the version folder and not the
    // cache.
    const Case cases[] = {
        {"a link within the bundle is followed", "../Versions/A/Chromium", "cache/chromium-1.0/Chromium.app/Contents/Versions/A/Chromium",
         true},
        {"a link out of the cache is not", "../../../../../victim", "victim", false},
        {"a link into another version folder is not", "../../../../chromium-0.9/Chromium", "cache/chromium-0.9/Chromium",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("finalize");
        auto cache = dir / "cache";
        ScopedEnv cache_env("VORNE_ENGINE_CACHE_DIR", cache.c_str());
        auto version = cache / "chromium-1.0";
        auto exe = version / testsupport::ENGINE_EXECUTABLE;
        auto target = dir / c.target;
        write_file(target, "bin");
        ::chmod(target.c_str(), 0600);
        // The target was written elsewhere, so the folder that is to hold the link has to be made
        // first.
        fs::create_directories(exe.parent_path());
        fs::create_symlink(c.link, exe);
        // Compares the files behind both paths. Without it, a mistyped link would leave the mode
        // at 0600 and the two refusal rows would pass for the wrong reason.
        ASSERT_TRUE(fs::equivalent(exe, target)) << "the fixture links where it means to";

        engine::bootstrap::finalize_executable(engine::backend::Backend::Cloak, version);
        // Reads the target rather than the link: it starts at 0600 and must still be 0600 when the
        // link leads out of the version folder.
        EXPECT_EQ(mode_of(target), c.made_executable ? 0755u : 0600u);
    }
}
