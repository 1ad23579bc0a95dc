/*
 * Runs the path helpers on real temporary folders: where the data folder is placed, how a file is
 * replaced as a whole, which leftovers are cleared and which permissions result. Each test works
 * in a TempDir of its own, and the environment variables the data folder depends on are set
 * through ScopedEnv. The umask belongs to the whole process, so a test that changes it puts the
 * old one back before its first assertion. Several tests count the entries of the folder at the
 * end, since a temporary left behind would show up there as one more.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using testsupport::read_file;
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(AppDataDir, FollowsXdgThenHomeAndIsCreated) {
    TempDir dir;
    {
        // Nothing has made the xdg folder yet, so the call has to create it as well as the
        // application's own folder in it.
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
        auto first = paths::app_data_dir();
        ASSERT_TRUE(first) << first.error().text();
        EXPECT_EQ(*first, dir / "xdg/DuradAvuzida");
        EXPECT_TRUE(fs::is_directory(*first));
        // A second call finds the folder in place and has to answer the same path, not an error.
        EXPECT_EQ(paths::app_data_dir().value(), *first);
    }
    {
        // The XDG rules accept absolute paths only, so a relative value counts as unset and the
        // default below HOME applies.
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        testsupport::ScopedEnv home("HOME", dir.path().c_str());
        EXPECT_EQ(paths::app_data_dir().value(), dir / ".local/share/DuradAvuzida");
    }
}

TEST(AtomicWrite, CreatesParentsReplacesAndLeavesNoTemporary) {
    TempDir dir;
    auto target = dir / "a/b/cookies.json";
    ASSERT_TRUE(paths::atomic_write(target, "first version, longer"));
    // The second text is shorter on purpose: written over the first without cutting it, the file
    // would read "secondversion, longer".
    ASSERT_TRUE(paths::atomic_write(target, "second"));
    EXPECT_EQ(read_file(target), "second");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cookies.json"});
}

TEST(AtomicWrite, LeftoverTemporariesAreKnownByTheirNameWhateverPidTheyName) {
    // The names a write makes are recognised, for every kind of target name.
    for (const char* target : {"cookies.json", "Preferences", "db.key", "x.tar.gz", ".hidden"})
        EXPECT_TRUE(paths::is_temp_sibling(paths::temp_sibling(fs::path("/d") / target).filename().string())) << target;
    struct Case {
        std::string_view name;
        bool ours;
        std::string_view why;
    };
    // By these rows a temporary ends in ".tmp-", three decimal numbers and eight lower-case hex
    // digits, joined by hyphens. A looser match would make the clean-up below delete files that
    // belong to someone else.
    const Case cases[] = {
        {"mcp.tmp-4194304-8-17-0a1b2c3d", true, "another process's pid"},
        {"cookies.json", false, "a plain file"},
        {"notes.tmp-keep", false, "only the suffix"},
        {"a.tmp-1-2-3-0A1B2C3D", false, "upper-case hex is not ours"},
        {"a.tmp-1-2-3-0a1b2c3", false, "seven hex digits"},
        {"a.tmp-1-x-3-0a1b2c3d", false, "a field that is not a number"},
        {"a.tmp--2-3-0a1b2c3d", false, "an empty field"},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::is_temp_sibling(c.name), c.ours) << c.why;

    TempDir dir;
    testsupport::write_file(dir / "mcp.tmp-4194304-8-17-0a1b2c3d", "{");
    testsupport::write_file(dir / "notes.tmp-keep", "mine");
    fs::create_directories(dir / "sub");
    testsupport::write_file(dir / "sub" / "c.tmp-1-2-3-0a1b2c3d", "[");
    // Of the three files made here one is counted: notes.tmp-keep fails the name test, and the one
    // in sub matches by name but lies a level too deep.
    EXPECT_EQ(paths::remove_temp_siblings(dir.path()), 1u);
    EXPECT_TRUE(fs::exists(dir / "notes.tmp-keep"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "c.tmp-1-2-3-0a1b2c3d")) << "only the folder itself, not below it";
}

TEST(AtomicWrite, ModeHoldsFromCreation) {
    TempDir dir;
    // With no umask the requested mode shows as it is. Under a mask of 077 a file created with
    // 0666 would end up as 0600 too, and an ignored mode argument would go unnoticed.
    auto old_mask = umask(0);
    auto r = paths::atomic_write(dir / "secret", "k", 0600);
    // Put back before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would run with the mask still at 0.
    umask(old_mask);
    ASSERT_TRUE(r);
    EXPECT_EQ(testsupport::mode_of(dir / "secret"), 0600u);
}

TEST(AtomicWrite, FailuresLeaveTargetUntouched) {
    EXPECT_EQ(paths::atomic_write("/", "x").error().text(), "atomic_write: path has no parent dir");

    TempDir dir;
    fs::create_directories(dir / "target_is_dir");
    testsupport::write_file(dir / "target_is_dir/keep", "kept");
    // A plain file cannot be renamed over a directory, whoever asks. The failure therefore comes
    // for root too, whom a read-only folder would not stop.
    auto r = paths::atomic_write(dir / "target_is_dir", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::Io);
    EXPECT_EQ(read_file(dir / "target_is_dir/keep"), "kept");
    // The one entry is target_is_dir itself, so the failed write has removed its temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, ConcurrentWritesOfOneTargetNeverTearOrVanish) {
    TempDir dir;
    auto target = dir / "shared.json";
    // The file has to be complete before the reader starts, since the reader counts any size other
    // than 4096 as a failure.
    ASSERT_TRUE(paths::atomic_write(target, std::string(4096, 'a')));
    std::atomic<bool> bad{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            auto content = read_file(target);
            // Every version is one letter repeated, so a second letter means two writes were
            // mixed. The size is tested first, which keeps content[0] from being read on an empty
            // text.
            if (content.size() != 4096 || content.find_first_not_of(content[0]) != std::string::npos) bad = true;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            // Six writers with 40 rounds each make 240 replacements, using the letters 'b' to 'g'.
            // The number t is captured by value because the loop goes on changing it while the
            // threads run.
            for (int i = 0; i < 40; ++i)
                if (!paths::atomic_write(target, std::string(4096, static_cast<char>('b' + t)))) bad = true;
        });
    for (auto& w : writers) w.join();
    // Set after the writers are joined, so that the reader keeps checking through the last
    // replacement; set earlier, it would let some writes go unobserved.
    done = true;
    reader.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The data folder holds every profile's bookmarks, preferences and logs: other
// local users get no way in, whatever the umask allows.
TEST(AppDataDir, NewFoldersAreTheOwnersAlone) {
    TempDir dir;
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
    // Under this mask a folder made with the default mode gets 0755, so finding 0700 proves that
    // the mode was asked for.
    auto old_mask = umask(022);
    auto data = paths::app_data_dir();
    auto profile = ProfilePaths::for_id(7);
    umask(old_mask);
    ASSERT_TRUE(data && profile);
    // perms::all covers the nine read, write and execute bits, so a set-group-ID bit inherited
    // from the parent does not disturb the comparison.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    struct Case {
        fs::path folder;
        fs::perms mode;
        std::string_view why;
    };
    // The last row works out as 0777 without 0022, which is 0755: the privacy covers the
    // application's folders, not the shared one above them.
    const Case cases[] = {
        {*data, fs::perms::owner_all, "the application data folder"},
        {*data / "profiles", fs::perms::owner_all, "the folder of every profile"},
        {dir / "xdg", fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write),
         "a missing ancestor is a shared folder: default mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mode(c.folder), c.mode);
    }
}

TEST(AppDataDir, AnOpenFolderWeOwnIsMadePrivateAnotherOwnersIsLeft) {
    TempDir dir;
    struct Case {
        mode_t before;
        bool ours;
        mode_t after;
        std::string_view why;
    };
    const Case cases[] = {
        {0755, true, 0700, "made earlier with the default mode"},
        {0770, true, 0700, "open to the group"},
        {0700, true, 0700, "already private"},
        {0755, false, 0755, "another user's folder is not ours to change"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto folder = dir / std::to_string(n++);
        fs::create_directory(folder);
        // create_directory is subject to the umask, chmod is not, so the starting mode is set
        // exactly, group write included.
        ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
        if (!c.ours) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << "needs root";
        // True is expected for the foreign folder too: leaving it alone is not a failure, and the
        // mode on the next line tells the two outcomes apart.
        EXPECT_TRUE(paths::make_private(folder));
        EXPECT_EQ(testsupport::mode_of(folder), c.after);
    }
}
