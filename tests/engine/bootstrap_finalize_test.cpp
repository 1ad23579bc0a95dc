// Its own program: "xattr" is looked up once per process, so PATH must name
// the fake tool before the first call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/backend.hpp"
#include "engine/bootstrap.hpp"
#include "support/archive_fixture.hpp"
#include "support/temp_dir.hpp"

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

TEST(FinalizeExecutable, AddsExecuteBitsAndClearsAttributesWithXattrFromPath) {
    TempDir dir("finalize");
    auto bin = dir / "bin";
    write_file(bin / "xattr", "#!/bin/sh\necho \"$*\" >> \"$FAKE_TOOL_LOG\"\necho noise\necho noise >&2\n");
    fs::permissions(bin / "xattr", fs::perms::owner_all);
    auto log = dir / "xattr.log";
    ScopedEnv log_env("FAKE_TOOL_LOG", log.c_str());
    ScopedEnv path("PATH", (dir.path().string() + "/missing:" + bin.string() + ":/usr/bin:/bin").c_str());
    auto cache = dir / "cache";
    ScopedEnv cache_env("VORNE_ENGINE_CACHE_DIR", cache.c_str());

    auto version = cache / "chromium-1.0";
    auto exe = version / testsupport::ENGINE_EXECUTABLE;
    write_file(exe, "bin");
    ::chmod(exe.c_str(), 0600);

    engine::bootstrap::finalize_executable(engine::backend::Backend::Cloak, version);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(read_file(log), "-cr " + version.string() + "\n");

    // Without an installed executable it still clears the folder and never fails.
    fs::remove_all(version);
    fs::create_directories(version);
    engine::bootstrap::finalize_executable(engine::backend::Backend::Cloak, version);
    EXPECT_EQ(read_file(log), "-cr " + version.string() + "\n-cr " + version.string() + "\n");
}
