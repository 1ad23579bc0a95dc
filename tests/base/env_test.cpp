/*
 * Checks two lookups that depend on the process environment: a URL setting with a built-in
 * fallback, and the search for a program along PATH. Each test first sets its variable through
 * ScopedEnv and then calls the code, which takes only the name as its key. The PATH test also
 * builds real files and changes the working directory, because permissions and relative entries
 * matter there.
 */
#include "base/env.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

TEST(SettingUrl, TheVariableWinsOnlyWhenItHoldsText) {
    struct Case {
        const char* env;  // nullptr: unset
        std::string_view built_in;
        std::string_view want;
        std::string_view why;
    };
    const Case cases[] = {
        {nullptr, "https://built.in/", "https://built.in/", "unset: the built-in value"},
        {"", "https://built.in", "https://built.in", "empty: the built-in value"},
        {" \t ", "https://built.in", "https://built.in", "blank: the built-in value"},
        {" http://127.0.0.1:9/ ", "https://built.in", "http://127.0.0.1:9/", "set: trimmed"},
        {nullptr, " https://built.in ", "https://built.in", "the built-in value is trimmed too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedEnv env("DURADAVUZIDA_TEST_URL", c.env);
        EXPECT_EQ(base::setting_url("DURADAVUZIDA_TEST_URL", c.built_in), c.want);
    }
}

TEST(FindExecutable, TakesExecutableFilesFromAbsoluteEntriesOnly) {
    TempDir dir;
    // The mode is set by chmod after the file is written, so the umask has no say in it.
    auto make = [&](const std::string& rel, mode_t mode) {
        auto p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        write_file(p, "#!/bin/sh\n");
        ::chmod(p.c_str(), mode);
        return p;
    };
    make("plain/tool", 0644);
    // Folders normally carry execute bits too, so a check of that permission alone would accept
    // this one.
    std::filesystem::create_directories(dir / "folder/tool");
    auto good = make("good/tool", 0755);
    make("rel/tool", 0755);

    // The one valid entry comes last, so the search must pass over each of the others to reach it.
    auto path = (dir / "plain").string() + ":" + (dir / "folder").string() + "::rel:" + (dir / "good").string();
    ScopedEnv env("PATH", path.c_str());
    // From here the relative entry "rel" really leads to an executable tool; it is skipped for
    // being relative, not for being absent.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    EXPECT_EQ(base::find_executable("tool"), good) << "not executable, a folder, empty and relative entries skipped";
    EXPECT_EQ(base::find_executable("missing"), std::nullopt);
    EXPECT_EQ(base::find_executable("good/tool"), std::nullopt) << "a name, not a path";
}
