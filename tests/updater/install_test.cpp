// Installing a verified release into an updatable installation, and putting
// right what an interrupted one left: real archives, real folders, a shell
// script standing in for the release's executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/bootstrap/extract.hpp"
#include "support/archive_fixture.hpp"
#include "support/files.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "updater/install.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ArchiveEntry;
using testsupport::mode_of;
using testsupport::TempDir;
using testsupport::tree_listing;
using testsupport::write_file;

// What a release's executable answers to the version probe.
std::string probe_script(std::string_view version) { return "#!/bin/sh\necho " + std::string(version) + "\n"; }

// <root>/versions/0.3.0/duradavuzida and <root>/current -> versions/0.3.0, as the layout script makes them.
struct Layout {
    TempDir dir{"install"};
    fs::path root = dir / "app";
    fs::path archive = dir / "release.tar.gz";

    Layout() {
        fs::create_directories(root / "versions" / "0.3.0");
        write_file(root / "versions" / "0.3.0" / "duradavuzida", probe_script("0.3.0"));
        fs::permissions(root / "versions" / "0.3.0" / "duradavuzida", fs::perms(0755));
        fs::create_directory_symlink("versions/0.3.0", root / "current");
    }
    updater::Installation installation() const { return {root, "duradavuzida"}; }
    fs::path executable() const { return root / "versions" / "0.3.0" / "duradavuzida"; }
};

TEST(InstallArchive, AFolderWithoutItsWrapperMayNotLinkIntoASiblingVersion) {
    Layout layout;
    const auto before = tree_listing(layout.root);
    // Unpacked, "0.3.1/shared" stays inside the archive; installed without its wrapper, it names the
    // version that runs now.
    testsupport::write_tar_gz(layout.archive, {ArchiveEntry::dir("0.3.1"),
                                               ArchiveEntry::file("0.3.1/duradavuzida", probe_script("0.3.1"), 0755),
                                               ArchiveEntry::symlink("0.3.1/shared", "../0.3.0/resources")});
    auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.1");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "archive entry shared refused: symbolic link leaves the target folder");
    EXPECT_EQ(tree_listing(layout.root), before);
}

TEST(InstallArchive, InstalledFilesAndFoldersTakePlainModesAndKeepTheirRunBit) {
    Layout layout;
    testsupport::write_tar_gz(layout.archive,
                              {{"0.3.1", ArchiveEntry::Type::Dir, {}, 0777},
                               ArchiveEntry::file("0.3.1/duradavuzida", probe_script("0.3.1"), 0777),
                               {"0.3.1/resources", ArchiveEntry::Type::Dir, {}, 0700},
                               ArchiveEntry::file("0.3.1/resources/open.txt", "x", 0666),
                               ArchiveEntry::file("0.3.1/resources/private.txt", "x", 0600),
                               ArchiveEntry::file("0.3.1/resources/tool", "x", 0700),
                               ArchiveEntry::symlink("0.3.1/resources/same", "open.txt")});
    auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.1");
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(fs::read_symlink(layout.root / "current"), "versions/0.3.1");

    const auto folder = layout.root / "versions" / "0.3.1";
    struct Case {
        std::string path;
        unsigned mode;
        std::string_view why;
    };
    const Case cases[] = {
        {"", 0755, "a world-writable folder"},
        {"duradavuzida", 0755, "a world-writable executable keeps its run bit"},
        {"resources", 0755, "a private folder stays readable by the copies that run it"},
        {"resources/open.txt", 0644, "a world-writable file"},
        {"resources/private.txt", 0644, "a private file"},
        {"resources/tool", 0755, "the owner's run bit alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mode_of(folder / c.path), c.mode);
    }
    EXPECT_EQ(fs::read_symlink(folder / "resources" / "same"), "open.txt") << "a link inside the folder stays";
}

TEST(InstallArchive, AVersionNamesAFolderOnlyWhenItIsPlain) {
    struct Case {
        std::string version;
        bool plain;
        std::string_view why;
    };
    const Case cases[] = {
        {"0.3.1", true, "a release"},
        {"1.2.3-rc.1", true, "a pre-release"},
        {"1.2.3-rc.1+build-5.x86", true, "with a build part"},
        {"0.3.5+x/../../../dir", false, "a build part that is a path"},
        {"0.3.5+..", false, "a build part of two dots"},
        {"0.3.5+a..b", false, "an empty build identifier"},
        {"0.3.5+a.", false, "a trailing dot"},
        {"0.3.5+", false, "an empty build part"},
        {"0.3.5+a+b", false, "a second plus"},
        {"0.3.5-rc 1", false, "a space"},
        {"0.3.5-rc\n1", false, "a line end"},
        {"0.3.5-r\xc3\xa9", false, "a letter outside ASCII"},
        {"..", false, "the folder above"},
        {".hidden", false, "not a version"},
        {"0.3", false, "two parts"},
        {"0.3.5-" + std::string(130, 'a'), false, "longer than a folder name should be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(updater::plain_version(c.version), c.plain);
    }

    // A signed release whose version is a path installs nothing, anywhere.
    Layout layout;
    testsupport::write_tar_gz(layout.archive, {ArchiveEntry::file("duradavuzida", probe_script("0.3.5+x/../../../dir"), 0755)});
    const auto before = tree_listing(layout.dir.path());
    auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.5+x/../../../dir");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "the offered version is not a plain semantic version");
    EXPECT_EQ(tree_listing(layout.dir.path()), before);
}

TEST(UnpackStrict, TheCapCountsTheDeclaredSizesOfSparseEntries) {
    TempDir dir{"sparse"};
    // Three files of 600 KiB that are all hole: GNU tar stores them with almost no data.
    fs::create_directories(dir / "tree");
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(testsupport::run_to_end({"truncate", "-s", "600K", (dir / "tree" / name).string()}), 0);
    const auto archive = dir / "sparse.tar.gz";
    ASSERT_EQ(testsupport::run_to_end({"tar", "--sparse", "-czf", archive.string(), "-C", (dir / "tree").string(), "."}), 0);
    ASSERT_LT(fs::file_size(archive), 64u * 1024);

    fs::create_directories(dir / "one-mib");
    auto capped = engine::bootstrap::unpack_strict(archive, dir / "one-mib", 1u << 20);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text(), "the archive unpacks to more than 1 MiB");

    fs::create_directories(dir / "two-mib");
    auto unpacked = engine::bootstrap::unpack_strict(archive, dir / "two-mib", 2u << 20);
    ASSERT_TRUE(unpacked) << unpacked.error().text();
    EXPECT_EQ(fs::file_size(dir / "two-mib" / "c"), 600u * 1024);
}

TEST(RemoveLeftovers, AnInterruptedUpdateIsPutRightAtTheNextStart) {
    Layout layout;
    const auto versions = layout.root / "versions";
    write_file(versions / ".download-1a2b", "half a release");
    fs::create_directories(versions / ".staging-3c4d" / "0.3.1");
    write_file(versions / ".staging-3c4d" / "0.3.1" / "duradavuzida", "unpacked");
    // Set aside, then the kill: nothing took its place.
    fs::create_directories(versions / ".previous-0.2.9");
    write_file(versions / ".previous-0.2.9" / "duradavuzida", "0.2.9");
    // Set aside, and the new copy of its version is in place.
    fs::create_directories(versions / ".previous-0.3.0");
    fs::create_directories(versions / ".previous-..");
    fs::create_symlink("versions/0.3.1", layout.root / ".current-5e6f");
    write_file(layout.root / ".current-notes", "the user's own file");

    updater::remove_leftovers(layout.executable());
    EXPECT_EQ(tree_listing(layout.root), (std::vector<std::string>{
                                             ".current-notes",
                                             "current -> versions/0.3.0",
                                             "versions/",
                                             "versions/0.2.9/",
                                             "versions/0.2.9/duradavuzida",
                                             "versions/0.3.0/",
                                             "versions/0.3.0/duradavuzida",
                                         }));
}

TEST(RemoveLeftovers, TouchesNothingOutsideAnInstallationOrWhileOneInstalls) {
    TempDir dir{"plain"};
    // A copy that is not in an installation: the same names are someone else's.
    fs::create_directories(dir / "versions" / "0.3.0");
    write_file(dir / "versions" / ".download-1a2b", "x");
    write_file(dir / "versions" / "0.3.0" / "duradavuzida", "x");
    const auto plain_before = tree_listing(dir.path());
    updater::remove_leftovers(dir / "versions" / "0.3.0" / "duradavuzida");
    EXPECT_EQ(tree_listing(dir.path()), plain_before);

    Layout layout;
    write_file(layout.root / "versions" / ".download-1a2b", "the running install's download");
    const auto before = tree_listing(layout.root);
    {
        auto slot = updater::InstallSlot::take();
        ASSERT_TRUE(slot);
        updater::remove_leftovers(layout.executable());
        EXPECT_EQ(tree_listing(layout.root), before);
    }
    updater::remove_leftovers(layout.executable());
    EXPECT_FALSE(fs::exists(layout.root / "versions" / ".download-1a2b"));
}

}  // namespace
