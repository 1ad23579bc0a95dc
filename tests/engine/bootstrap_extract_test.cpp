/*
 * Exercises the step that turns a downloaded archive into an installed version folder, for tar.gz,
 * zip and disk images. Contents are gathered in a staging folder beside the version folder and
 * take its place only once unpacking has worked, so the tests look at the result and also at what
 * is left around it. Archives are built from entry lists, and many cases run once as zip and once
 * as tar.gz to hold both readers to the same rules. Much of the code deals with links and paths
 * that lead out of the folder. Disk images run against scripts that replace the system tools and
 * record their calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "engine/bootstrap/extract.hpp"
#include "logging/log.hpp"
#include "support/archive_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using testsupport::ArchiveEntry;
using testsupport::ENGINE_EXECUTABLE;
using testsupport::names_in;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;
namespace bootstrap = engine::bootstrap;

namespace {

// Contains the process id, so the test can work out the name only because the code under test runs
// in the same process.
std::string staging_name() { return ".staging-" + std::to_string(::getpid()); }
std::string mount_name() { return ".mnt-" + std::to_string(::getpid()); }

struct Cache {
    TempDir dir{"cache"};
    fs::path version = dir / "chromium-1.2.3";
    // The name says nothing about the format: that is chosen by the file name passed as the third
    // argument of extract_and_install.
    fs::path archive = dir / "engine.part";
};

}  // namespace

TEST(ExtractAndInstall, UnwrapsOnlyASingleFolderThatIsNotTheBundle) {
    using E = ArchiveEntry;
    struct Case {
        std::string why;
        std::vector<ArchiveEntry> entries;
        // Must be in the order that names_in returns, since the lists are compared as a whole.
        std::vector<std::string> installed;  // top level of the version folder
    };
    const Case cases[] = {
        {"a single wrapping folder is dropped",
         {E::dir("cloakbrowser/"), E::file(std::string("cloakbrowser/") + ENGINE_EXECUTABLE, "bin", 0755)},
         {"Chromium.app"}},
        {"a single bundle is kept: the version folder holds the bundle",
         {E::file(ENGINE_EXECUTABLE, "bin", 0755)},
         {"Chromium.app"}},
        {"the bundle beside a file: both stay",
         {E::file(ENGINE_EXECUTABLE, "bin", 0755), E::file("README.txt", "hi")},
         {"Chromium.app", "README.txt"}},
        {"a single regular file is not a folder to unwrap",
         {E::file("only.txt", "x")},
         {"only.txt"}},
        {"entries written with a leading ./ unwrap the same",
         {E::dir("./"), E::dir("./wrap/"), E::file(std::string("./wrap/") + ENGINE_EXECUTABLE, "bin", 0755)},
         {"Chromium.app"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (bool zip : {false, true}) {
            SCOPED_TRACE(zip ? "zip" : "tar.gz");
            // Fresh for each format, so the second run does not find the version folder installed
            // by the first.
            Cache cache;
            zip ? testsupport::write_zip(cache.archive, c.entries) : testsupport::write_tar_gz(cache.archive, c.entries);
            auto done = bootstrap::extract_and_install(cache.archive, cache.version, zip ? "e.zip" : "e.tar.gz");
            ASSERT_TRUE(done) << done.error().text();
            EXPECT_EQ(names_in(cache.version), c.installed);
            EXPECT_FALSE(fs::exists(cache.dir / staging_name()));
            // The row with only a text file installs no executable, so these checks apply to the
            // other rows.
            if (fs::exists(cache.version / ENGINE_EXECUTABLE)) {
                EXPECT_EQ(read_file(cache.version / ENGINE_EXECUTABLE), "bin");
                auto perms = fs::status(cache.version / ENGINE_EXECUTABLE).permissions();
                EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::owner_exec) << "mode from the archive";
            }
        }
    }
}

TEST(ExtractAndInstall, ReplacesAnOlderCopyOfTheVersionAndKeepsItWhenUnpackingFails) {
    Cache cache;
    // Stands for an earlier install of the same version; it has to be gone afterwards.
    write_file(cache.version / "stale.txt", "old");
    testsupport::write_tar_gz(cache.archive, {ArchiveEntry::file(ENGINE_EXECUTABLE, "new", 0755)});
    ASSERT_TRUE(bootstrap::extract_and_install(cache.archive, cache.version, "e.tar.gz"));
    EXPECT_EQ(names_in(cache.version), std::vector<std::string>{"Chromium.app"}) << "replaced, not merged";

    // Overwrites the archive while the good install stays in place, so the failure below has
    // something it could damage.
    write_file(cache.archive, "this is not gzip at all");
    auto broken = bootstrap::extract_and_install(cache.archive, cache.version, "e.tar.gz");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), AppError::Kind::Msg);
    EXPECT_TRUE(broken.error().text().starts_with("tar extract: ")) << broken.error().text();
    EXPECT_EQ(read_file(cache.version / ENGINE_EXECUTABLE), "new") << "a failed unpack leaves the install alone";
    EXPECT_FALSE(fs::exists(cache.dir / staging_name())) << "a failed unpack removes its staging folder";

    // Starts with the letters of a zip signature but has no zip structure. The reader may give up
    // on opening or later, so two message beginnings are accepted.
    write_file(cache.archive, "PK not really a zip");
    auto bad_zip = bootstrap::extract_and_install(cache.archive, cache.version, "e.zip");
    ASSERT_FALSE(bad_zip);
    EXPECT_TRUE(bad_zip.error().text().starts_with("zip open: ") || bad_zip.error().text().starts_with("zip extract: "))
        << bad_zip.error().text();
    EXPECT_FALSE(fs::exists(cache.dir / staging_name()));
}

TEST(ExtractAndInstall, RefusalsBeforeUnpacking) {
    struct Case {
        std::string why;
        fs::path archive;
        fs::path version;
        std::string name;
        std::string message;
        AppError::Kind kind;
    };
    Cache cache;
    // The archive exists, so the first two rows are refused for their own reason and not because a
    // file is missing.
    write_file(cache.archive, "x");
    // The xz row uses the same one-byte file as the next row, so it is the name that gets it
    // refused. An empty path has no parent folder in which staging could be placed. An empty
    // message means that only the error kind is compared.
    const Case cases[] = {
        {"xz is refused", cache.archive, cache.version, "engine.tar.xz", "xz archives are only supported on Linux",
         AppError::Kind::Msg},
        {"a version folder without parent", cache.archive, "", "e.tar.gz", "bad install dir", AppError::Kind::Msg},
        {"a missing archive is an io error", cache.dir / "missing", cache.version, "e.tar.gz", "", AppError::Kind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = bootstrap::extract_and_install(c.archive, c.version, c.name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().text(), c.message);
        }
        EXPECT_FALSE(fs::exists(cache.dir / staging_name()));
        EXPECT_FALSE(fs::exists(cache.version));
    }
}

TEST(ExtractAndInstall, WritesNothingOutsideTheStagingFolder) {
    TempDir outside("outside");
    auto absolute_target = (outside / "absolute.txt").string();
    using E = ArchiveEntry;
    // Seen from the staging folder, "wrap/../../traversal.txt" lands beside it in the cache
    // folder, and "../../.." from inside wrap reaches one level above the cache folder. Current
    // points to MacOS in the same bundle, so the link itself is acceptable, but the file after it
    // would be written through that link.
    std::vector<ArchiveEntry> entries = {
        E::file("wrap/Chromium.app/Contents/MacOS/Chromium", "bin", 04755),
        E::file("wrap/setgid-tool", "x", 02755),
        E::file("wrap/../../traversal.txt", "evil"),
        E::file(absolute_target, "evil"),
        E::symlink("wrap/escape", "../../.."),
        E::symlink("wrap/abs-link", outside.path().string()),
        E::symlink("wrap/Chromium.app/Contents/Current", "MacOS"),
        E::file("wrap/Chromium.app/Contents/Current/through-inner-link", "evil"),
    };
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "tar.gz");
        Cache cache;
        if (zip) {
            testsupport::write_zip(cache.archive, entries);
        } else {
            // Zip has no hard links; tar does.
            auto with_hardlink = entries;
            // Added to a copy, so the shared list stays usable for the zip run whatever the order
            // of the two.
            with_hardlink.push_back(E::hardlink("wrap/hard", "../../../etc/passwd"));
            testsupport::write_tar_gz(cache.archive, with_hardlink);
        }
        logging::Capture logs;
        auto done = bootstrap::extract_and_install(cache.archive, cache.version, zip ? "e.zip" : "e.tar.gz");
        ASSERT_TRUE(done) << done.error().text();

        // The target of both the absolute file entry and the absolute link; nothing may appear in
        // it.
        EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(cache.dir.path().parent_path() / "traversal.txt"));
        EXPECT_FALSE(fs::exists(cache.dir / "traversal.txt"));
        // These are the contents of wrap, so it was dropped as the single top folder: no refused
        // entry had left another name beside it in staging.
        EXPECT_EQ(names_in(cache.version), (std::vector<std::string>{"Chromium.app", "setgid-tool"}))
            << "escaping links and paths are not written";
        EXPECT_TRUE(fs::is_symlink(cache.version / "Chromium.app/Contents/Current")) << "an inner link is kept";
        // Looks in MacOS, where the file would land if Current were followed, and not under the
        // link's name.
        EXPECT_FALSE(fs::exists(cache.version / "Chromium.app/Contents/MacOS/through-inner-link"))
            << "nothing is written through a link";

        // The entry carries 04755; the plain permission bits 0755 are restored and the special bit
        // is dropped.
        EXPECT_EQ(testsupport::mode_of(cache.version / ENGINE_EXECUTABLE), 0755u) << "set-uid is not restored";
        EXPECT_EQ(testsupport::mode_of(cache.version / "setgid-tool"), 0755u) << "set-gid is not restored";
        // A lower bound, because the tar run has one more bad entry than the zip run.
        EXPECT_GE(logs.matching("archive entry not written").size(), 4u);
    }
}

namespace {

// A cache one folder below a folder of the test's own, with a file there that
// escaping links aim at: "s -> ../.." in a folder two deep reaches the
// unpacking root, and "t -> deep/dir/s/../.." from the root reaches `top`.
struct NestedCache {
    TempDir top{"top"};
    fs::path cache = top / "cache";
    fs::path version = cache / "chromium-1.2.3";
    fs::path archive = cache / "engine.part";
    fs::path victim = top / "victim";

    // Only the top folder exists at first, and the archive is later written into the cache folder,
    // so that has to be created here.
    NestedCache() {
        fs::create_directories(cache);
        write_file(victim, "outside");
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Everything next to the cache folder.
    std::vector<std::string> outside() const {
        auto all = testsupport::tree_listing(top.path());
        // Drops the cache folder and all below it by the beginning of the path, so a new fixture
        // file placed beside it must not have a name starting with "cache", or it would go unseen.
        std::erase_if(all, [](const std::string& p) { return p.starts_with("cache"); });
        return all;
    }
};

}  // namespace

TEST(ExtractAndInstall, ChainedLinksCannotLeaveTheFolder) {
    using E = ArchiveEntry;
    const auto exe = std::string(ENGINE_EXECUTABLE);
    struct Case {
        std::string why;
        std::vector<ArchiveEntry> entries;
        std::vector<std::string> refused;  // links that must not be in the version folder
        bool executable = false;           // a real executable is installed
        // Set for entries that zip cannot express, namely hard links.
        bool tar_only = false;
    };
    // In the first row s leads from deep/dir to the unpacking root, so t, "deep/dir/s/../..", ends
    // two levels above it, at top, and the executable's link then reaches the victim. Tidying the
    // text alone would reduce t to "deep" and let it pass, so links have to be resolved step by
    // step. In the second row s does not exist yet when t arrives, so a check made at that moment
    // alone would miss the climb.
    const Case cases[] = {
        {"a link through a link that climbs to the root, and the executable through both",
         {E::dir("deep/dir/"), E::symlink("deep/dir/s", "../.."), E::symlink("t", "deep/dir/s/../.."),
          E::symlink(exe, "../../../t/victim")},
         {"t"}},  // and the executable's link, through the missing "t", leads nowhere
        {"the climbing link written after the link that goes through it",
         {E::symlink("t", "deep/dir/s/../.."), E::symlink(exe, "../../../t/victim"), E::dir("deep/dir/"),
          E::symlink("deep/dir/s", "../..")},
         {"t", exe}},
        {"a chain of links each one folder up",
         {E::dir("a/b/"), E::symlink("a/b/up", ".."), E::symlink("a/up", ".."), E::symlink("a/b/top", "up/up/..")},
         {"a/b/top"}},
        {"links that point at each other are a loop, not followed for ever",
         {E::symlink("x", "y/z"), E::symlink("y", "x/..")},
         {"x", "y"}},
        {"a link to the unpacking root names the cache folder once the wrapping folder is dropped",
         {E::dir("wrap/"), E::file("wrap/" + exe, "bin", 0755), E::symlink("wrap/up", "..")},
         {"up"},
         true},
        {"a hard link to a link, moved up to where it climbs out",
         {E::dir("deep/dir/"), E::symlink("deep/dir/s", "../.."), E::hardlink("h", "deep/dir/s")},
         {"h"},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (bool zip : {false, true}) {
            if (zip && c.tar_only) continue;
            SCOPED_TRACE(zip ? "zip" : "tar.gz");
            NestedCache cache;
            // Taken after the fixture and before unpacking, to be compared with the listing at the
            // end.
            auto before = cache.outside();
            zip ? testsupport::write_zip(cache.archive, c.entries) : testsupport::write_tar_gz(cache.archive, c.entries);
            logging::Capture logs;
            auto done = bootstrap::extract_and_install(cache.archive, cache.version, zip ? "e.zip" : "e.tar.gz");
            ASSERT_TRUE(done) << done.error().text();

            for (const auto& link : c.refused) {
                std::error_code ec;
                // symlink_status looks at the link itself, so a link that was left in place but
                // leads nowhere is still noticed.
                EXPECT_FALSE(fs::exists(fs::symlink_status(cache.version / link, ec))) << link;
            }
            // Covers the links that were kept, beyond those named in the row. A listed link reads
            // "path -> target", and lines without the arrow are ordinary files and folders.
            for (const auto& entry : testsupport::tree_listing(cache.version)) {
                auto link = entry.substr(0, entry.find(" -> "));
                if (entry.find(" -> ") == std::string::npos) continue;
                std::error_code ec;
                // The weak form tolerates a missing end of the path, as with a link whose target
                // was refused.
                auto real = fs::weakly_canonical(cache.version / link, ec).string();
                // Both sides are made canonical because the temporary folder may itself be reached
                // through a link, as /var is on macOS.
                auto inside = fs::canonical(cache.version).string();
                // The added slash keeps a neighbouring folder whose name merely begins like the
                // version folder from counting as inside.
                EXPECT_TRUE(real == inside || real.starts_with(inside + "/")) << entry << " resolves to " << real;
            }
            // exists follows links, so an executable that is a link leading nowhere counts as
            // absent.
            EXPECT_EQ(fs::exists(cache.version / exe), c.executable);
            EXPECT_FALSE(logs.matching("archive entry not written: symbolic link leaves").empty());
            EXPECT_EQ(cache.outside(), before);
            EXPECT_EQ(read_file(cache.victim), "outside");
            EXPECT_FALSE(fs::exists(cache.cache / staging_name()));
        }
    }
}

// The counterpart of the refusals above: links that climb but stay inside must survive with their
// text unchanged, since a bundle depends on them.
TEST(ExtractAndInstall, LinksInsideTheBundleAreKept) {
    using E = ArchiveEntry;
    // Back starts in Contents, goes through Current to Versions/A, climbs twice to Contents,
    // enters and leaves MacOS, and ends in Versions/A. Reading Chromium through it therefore gives
    // the same bytes as the real file.
    const std::vector<ArchiveEntry> entries = {
        E::file("Chromium.app/Contents/Versions/A/Chromium", "bin", 0755),
        E::symlink("Chromium.app/Contents/Versions/Current", "A"),
        E::symlink("Chromium.app/Contents/MacOS/Chromium", "../Versions/Current/Chromium"),
        E::symlink("Chromium.app/Contents/Back", "Versions/Current/../../MacOS/../Versions/A"),
    };
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "tar.gz");
        NestedCache cache;
        zip ? testsupport::write_zip(cache.archive, entries) : testsupport::write_tar_gz(cache.archive, entries);
        logging::Capture logs;
        ASSERT_TRUE(bootstrap::extract_and_install(cache.archive, cache.version, zip ? "e.zip" : "e.tar.gz"));
        EXPECT_EQ(testsupport::tree_listing(cache.version),
                  (std::vector<std::string>{"Chromium.app/", "Chromium.app/Contents/",
                                            "Chromium.app/Contents/Back -> Versions/Current/../../MacOS/../Versions/A",
                                            "Chromium.app/Contents/MacOS/",
                                            "Chromium.app/Contents/MacOS/Chromium -> ../Versions/Current/Chromium",
                                            "Chromium.app/Contents/Versions/", "Chromium.app/Contents/Versions/A/",
                                            "Chromium.app/Contents/Versions/A/Chromium",
                                            "Chromium.app/Contents/Versions/Current -> A"}));
        EXPECT_EQ(read_file(cache.version / ENGINE_EXECUTABLE), "bin");
        EXPECT_EQ(read_file(cache.version / "Chromium.app/Contents/Back/Chromium"), "bin");
        EXPECT_TRUE(logs.matching("archive entry not written").empty());
    }
}

namespace {

// Stand-ins for hdiutil and ditto that record their arguments: "attaching"
// copies a prepared image folder onto the mount folder.
struct DiskImageTools {
    TempDir dir{"tools"};
    // Members below depend on those above: the fakes live in dir, the tools are added to the
    // fakes, and the environment entry needs the image path.
    testsupport::FakeTools fakes{dir.path()};
    fs::path image = dir / "image";
    // The attach script skips arguments up to -mountpoint and copies into the folder named next,
    // so that option must be passed and the folder must already exist. Its error text is printed
    // with blanks around it to show that they get trimmed. A detach with -force works even when
    // the image is set to be busy, while a plain one then exits with 16. The scripts read their
    // settings from environment variables, so one fixture serves all cases.
    bootstrap::SystemTools tools{
        fakes.add("hdiutil", {.script = R"(case "$1" in
  attach)
    if [ -n "$FAKE_ATTACH_ERROR" ]; then printf '  %s \n' "$FAKE_ATTACH_ERROR" >&2; exit 1; fi
    while [ "$1" != "-mountpoint" ]; do shift; done
    cp -a "$FAKE_IMAGE/." "$2/" ;;
  detach)
    if [ "$2" != "-force" ] && [ -n "$FAKE_DETACH_BUSY" ]; then exit 16; fi ;;
esac)"}),
        fakes.add("ditto", {.script = R"(if [ -n "$FAKE_DITTO_FAIL" ]; then exit 1; fi
mkdir -p "$2" && cp -a "$1/." "$2/")"})};
    testsupport::ScopedEnv image_env{"FAKE_IMAGE", image.c_str()};

    // The folder must exist before a link is made in it, as the Applications row does.
    DiskImageTools() { fs::create_directories(image); }

    std::vector<std::vector<std::string>> calls() const { return fakes.calls(); }
};

}  // namespace

TEST(ExtractDiskImage, CopiesTheBundleAndDetachesOnEveryPath) {
    struct Case {
        std::string why;
        std::vector<std::string> image;  // top-level names inside the image
        // Null leaves the variable unset, so the script behaves normally; any non-empty text
        // switches the failure on.
        const char* busy;
        const char* ditto_fails;
        std::string error;  // empty: installs
    };
    const Case cases[] = {
        {"hidden folders and the Applications link are skipped", {".background", "Applications", "Chromium.app"},
         nullptr, nullptr, ""},
        {"an image with nothing to copy", {"Applications"}, nullptr, nullptr,
         "mounted disk image contained no app bundle"},
        {"a busy image is detached by force", {"Chromium.app"}, "1", nullptr, ""},
        {"a failed copy still detaches", {"Chromium.app"}, nullptr, "1", "ditto failed copying "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DiskImageTools fake;
        testsupport::ScopedEnv busy("FAKE_DETACH_BUSY", c.busy);
        testsupport::ScopedEnv ditto_fails("FAKE_DITTO_FAIL", c.ditto_fails);
        for (const auto& name : c.image) {
            // The real image layout has a link here; copying it would pull in the system's
            // applications folder, so no ditto call may name it.
            if (name == "Applications") fs::create_directory_symlink("/Applications", fake.image / name);
            else write_file(fake.image / name / "Contents/MacOS/Chromium", "bin");
        }
        Cache cache;
        write_file(cache.archive, "image bytes");
        logging::Capture logs;

        auto done = bootstrap::extract_and_install(cache.archive, cache.version, "engine.dmg", fake.tools);

        auto mount = cache.dir / mount_name();
        auto staging = cache.dir / staging_name();
        // The full list of calls is compared, so the order counts as well: attach, a copy for each
        // visible bundle, then detach.
        std::vector<std::vector<std::string>> expected = {{"hdiutil", "attach", "-nobrowse", "-readonly", "-noverify",
                                                           "-noautoopen", "-mountpoint", mount.string(),
                                                           cache.archive.string()}};
        for (const auto& name : c.image)
            if (!name.starts_with('.') && name != "Applications")
                expected.push_back({"ditto", (mount / name).string(), (staging / name).string()});
        // Expected in every row, including the empty image and the failed copy, so an early return
        // must not skip it.
        expected.push_back({"hdiutil", "detach", "-quiet", mount.string()});
        // Force is the second attempt only, made after the plain detach has failed.
        if (c.busy) expected.push_back({"hdiutil", "detach", "-force", "-quiet", mount.string()});
        EXPECT_EQ(fake.calls(), expected);
        // The detach script leaves the copied files where they are, so the folder is gone only if
        // it was removed together with its contents.
        EXPECT_FALSE(fs::exists(mount));
        EXPECT_FALSE(fs::exists(staging));

        auto warnings = logs.matching("hdiutil detach busy; forcing");
        ASSERT_EQ(warnings.size(), c.busy ? 1u : 0u);
        if (c.busy) {
            EXPECT_EQ(warnings[0].level, logging::Level::Warn);
            EXPECT_EQ(warnings[0].target, "radivedodere_roz::engine::bootstrap");
            ASSERT_EQ(warnings[0].fields.size(), 1u);
            EXPECT_EQ(warnings[0].fields[0].name, "mount");
            EXPECT_EQ(warnings[0].fields[0].value, mount.string());
        }

        if (c.error.empty()) {
            ASSERT_TRUE(done) << done.error().text();
            EXPECT_EQ(names_in(cache.version), std::vector<std::string>{"Chromium.app"});
            EXPECT_EQ(read_file(cache.version / ENGINE_EXECUTABLE), "bin");
        } else {
            ASSERT_FALSE(done);
            // Only the beginning is compared, because the failed copy's message goes on after it.
            EXPECT_TRUE(done.error().text().starts_with(c.error)) << done.error().text();
            EXPECT_FALSE(fs::exists(cache.version));
        }
    }
}

TEST(ExtractDiskImage, AttachFailures) {
    DiskImageTools fake;
    Cache cache;
    write_file(cache.archive, "image bytes");
    {
        testsupport::ScopedEnv error("FAKE_ATTACH_ERROR", "image not recognized");
        auto r = bootstrap::extract_and_install(cache.archive, cache.version, "engine.dmg", fake.tools);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "hdiutil attach failed: image not recognized");
        // Just the attach itself was recorded: with nothing mounted, no detach may follow.
        EXPECT_EQ(fake.calls().size(), 1u) << "nothing to detach";
        EXPECT_FALSE(fs::exists(cache.dir / mount_name()));
    }
    {
        // A tool that cannot be started gives a different message from one that runs and fails:
        // here it is the system's text for error 2, not the tool's own output.
        bootstrap::SystemTools missing{fake.dir / "no-such-hdiutil", fake.tools.ditto};
        auto r = bootstrap::extract_and_install(cache.archive, cache.version, "engine.dmg", missing);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "hdiutil attach failed to run: No such file or directory (os error 2)");
    }
    EXPECT_FALSE(fs::exists(cache.dir / staging_name()));
}
