// Installing a verified release into an updatable installation, and putting
// right what an interrupted one left: real archives, real folders, a shell
// script standing in for the release's executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/bootstrap/extract.hpp"
#include "logging/log.hpp"
#include "support/archive_fixture.hpp"
#include "support/files.hpp"
#include "support/other_user.hpp"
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
    // Declared first because the initialisers of root and archive read it, and members are
    // initialised in the order of their declaration.
    TempDir dir{"install"};
    fs::path root = dir / "app";
    fs::path archive = dir / "release.tar.gz";

    // Builds the smallest installation that can start: one version with a script that runs, and
    // the link to it. The link's target is relative, so it also resolves when the same tree is
    // seen at another path, as install_through_overlay shows it.
    Layout() {
        fs::create_directories(root / "versions" / "0.3.0");
        write_file(root / "versions" / "0.3.0" / "duradavuzida", probe_script("0.3.0"));
        fs::permissions(root / "versions" / "0.3.0" / "duradavuzida", fs::perms(0755));
        fs::create_directory_symlink("versions/0.3.0", root / "current");
    }
    updater::Installation installation() const { return {root, "duradavuzida"}; }
    // Goes by the version folder and not through `current`, so it still names the 0.3.0 copy after
    // an install has moved the link.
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
    // The message says "shared" and not "0.3.1/shared": the entry is judged by the path it will
    // have once the wrapper is taken off.
    EXPECT_EQ(installed.error().text(), "archive entry shared refused: symbolic link leaves the target folder");
    EXPECT_EQ(tree_listing(layout.root), before);
}

// The installed mode follows from the entry's type and the owner's run bit alone. Folders become
// 0755; a file becomes 0755 when its owner may run it and 0644 otherwise, so 0700 gives 0755 while
// 0666 and 0600 both give 0644.
TEST(InstallArchive, InstalledFilesAndFoldersTakePlainModesAndKeepTheirRunBit) {
    Layout layout;
    // The brace form is used for the two folders because their archive modes, 0777 and 0700, have
    // to be chosen here.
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
    // An empty path joined to `folder` still names the folder, so the first row checks the version
    // folder itself.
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
    // read_symlink returns the stored text without following it, so this also shows that the
    // target was not rewritten.
    EXPECT_EQ(fs::read_symlink(folder / "resources" / "same"), "open.txt") << "a link inside the folder stays";
}

TEST(InstallArchive, AVersionNamesAFolderOnlyWhenItIsPlain) {
    struct Case {
        std::string version;
        bool plain;
        std::string_view why;
    };
    // The version becomes a folder's name, so a slash, two dots or an empty identifier in the
    // build part matters here, although that part has no say in which version is newer. The last
    // row is 6 + 130 = 136 characters long.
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
    // The script answers with the very version that is offered, so a mismatch between the two
    // cannot be the reason for the refusal.
    testsupport::write_tar_gz(layout.archive, {ArchiveEntry::file("duradavuzida", probe_script("0.3.5+x/../../../dir"), 0755)});
    // The whole temporary folder is listed, not just the root. Joined to app/versions,
    // "0.3.5+x/../../../dir" goes up from 0.3.5+x to versions, to app and to the temporary folder,
    // and would land in "dir" beside the installation.
    const auto before = tree_listing(layout.dir.path());
    auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.5+x/../../../dir");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "the offered version is not a plain semantic version");
    EXPECT_EQ(tree_listing(layout.dir.path()), before);
}

// A version folder of 0.3.1 whose resources say which build it is.
std::vector<ArchiveEntry> release_of(std::string_view build) {
    // Two releases made here differ only in build.txt: the executable answers 0.3.1 in both, so
    // the version alone could not tell an old build from a new one.
    return {ArchiveEntry::dir("0.3.1"), ArchiveEntry::file("0.3.1/duradavuzida", probe_script("0.3.1"), 0755),
            ArchiveEntry::dir("0.3.1/resources"), ArchiveEntry::file("0.3.1/resources/build.txt", std::string(build))};
}

// versions/0.3.1 holding the build "old" of it, and `current` naming it when `current_names_it`.
void add_old_build(const Layout& layout, bool current_names_it) {
    // The same files as release_of packs, so start_of_current can read build.txt in the same way
    // whichever of the two builds is in place.
    const auto folder = layout.root / "versions" / "0.3.1";
    fs::create_directories(folder / "resources");
    write_file(folder / "duradavuzida", probe_script("0.3.1"));
    fs::permissions(folder / "duradavuzida", fs::perms(0755));
    write_file(folder / "resources" / "build.txt", "old");
    if (!current_names_it) return;
    // A link cannot be created over a name that exists, so the one to 0.3.0 goes first.
    fs::remove(layout.root / "current");
    fs::create_directory_symlink("versions/0.3.1", layout.root / "current");
}

// Read by kill_at_step, which is given nothing but the step's name. It is written after the fork,
// in the child, so the test process's own copy stays empty.
std::string g_kill_at;

void kill_at_step(std::string_view step) {
    // SIGKILL cannot be caught: no destructor or exit handler tidies up, and the files stay as the
    // step left them. The kernel drops the locks the process held.
    if (step == g_kill_at) ::kill(::getpid(), SIGKILL);
}

// Installs the layout's archive as 0.3.1 in a child process that ends itself with SIGKILL at `step`;
// whether it was killed (a step its path does not pass lets it finish).
bool install_killed_at(const Layout& layout, const std::string& step) {
    // The hook and the step are set in the child's copy of the memory and end with it. Only what
    // the child did on disk is left for the caller to look at.
    pid_t pid = ::fork();
    if (pid == 0) {
        g_kill_at = step;
        updater::set_install_step_hook(kill_at_step);
        // The child leaves through _exit on the next line, so it neither runs the exit handlers it
        // inherited nor returns into the test with a second copy of the caller's Layout.
        auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.1");
        ::_exit(installed ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only SIGKILL counts as the planned end. On false the caller expects the new build to be in
    // place.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
    // Exit code 3 means that install_archive returned an error, which no scenario here allows for.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install failed";
    return false;
}

// What starting the installation does: `current` resolves to a whole version whose executable runs.
// The build it is ("0.3.0", or 0.3.1's "old" or "new"); empty when nothing can start.
std::string start_of_current(const fs::path& root) {
    // Checked in the order in which a start would fail: the link has to lead to a file, the file
    // has to run, and only then is it asked which build it was.
    const auto current = root / "current";
    std::error_code ec;
    // With the error code, a path that cannot be examined gives an empty answer and not an
    // exception that would end the whole loop of scenarios.
    if (!fs::is_regular_file(current / "duradavuzida", ec)) return "";
    if (testsupport::run_to_end({(current / "duradavuzida").string()}) != 0) return "";
    const auto version = fs::read_symlink(current, ec).filename().string();
    // The 0.3.0 folder has no build.txt, so its version stands for the build. For 0.3.1 the file's
    // text is the answer.
    if (version == "0.3.0") return version;
    const auto build = current / "resources" / "build.txt";
    return fs::is_regular_file(build, ec) ? testsupport::read_file(build) : "";
}

// Three scenarios times six steps make 18 installs. After each one `current` must start either the
// build from before or the new one, and the clean-up that follows must not change which of them it
// is.
TEST(InstallKilled, AtEachStepCurrentStillStartsAndTheNextStartFinishesOrUndoesIt) {
    struct Scenario {
        std::string_view why;
        bool old_build;    // versions/0.3.1 already holds a build of it ("old")
        bool old_current;  // and `current` names it
    };
    const Scenario scenarios[] = {
        {"a first install", false, false},
        {"a reinstall of the version current names", true, true},
        {"a reinstall of a version beside the current one", true, false},
    };
    // A scenario need not pass each of these steps. Where it does not, the child runs to its end
    // and `killed` is false, so that round checks an undisturbed install instead.
    const std::string steps[] = {"staged", "set-aside", "placed", "linked", "current", "tidied"};
    for (const auto& scenario : scenarios) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(scenario.why) + ", killed at " + step);
            Layout layout;
            const auto versions = layout.root / "versions";
            if (scenario.old_build) add_old_build(layout, scenario.old_current);
            // What `current` starts before the install. In the third scenario an old 0.3.1 exists,
            // but the link still names 0.3.0.
            const std::string before = scenario.old_current ? "old" : "0.3.0";
            testsupport::write_tar_gz(layout.archive, release_of("new"));

            const bool killed = install_killed_at(layout, step);
            const auto started = start_of_current(layout.root);
            EXPECT_TRUE(started == before || started == "new") << "current starts \"" << started << "\"";
            // An install that ran to its end has no excuse for leaving the earlier build in place.
            if (!killed) EXPECT_EQ(started, "new");

            // The next start's clean-up, run by the copy that `current` started.
            std::error_code ec;
            // Resolved to the real version folder, so that the clean-up is told the path of the
            // executable and not of the link. If it cannot be resolved, the 0.3.0 copy is named
            // instead and the clean-up is still exercised.
            const auto running = fs::canonical(layout.root / "current" / "duradavuzida", ec);
            updater::remove_leftovers(ec ? layout.executable() : running);
            // The clean-up may finish or undo what lies beside `current`, but the copy that has
            // just started must stay the one that `current` names.
            EXPECT_EQ(start_of_current(layout.root), started);
            // Downloads, staging folders and set-aside versions all have names that start with a
            // dot, so a single test covers whatever the kill left in this folder.
            for (const auto& name : testsupport::names_in(versions)) EXPECT_FALSE(name.starts_with(".")) << name;
            for (const auto& name : testsupport::names_in(layout.root)) EXPECT_FALSE(name.starts_with(".current-")) << name;
            // Whatever 0.3.1's folder holds is one whole build of it.
            if (fs::exists(versions / "0.3.1")) {
                const auto build = testsupport::read_file(versions / "0.3.1" / "resources" / "build.txt");
                // "old" is an answer only where the scenario put such a build there; after a first
                // install it would mean that something else was unpacked.
                EXPECT_TRUE(build == "new" || (scenario.old_build && build == "old")) << build;
                EXPECT_EQ(testsupport::run_to_end({(versions / "0.3.1" / "duradavuzida").string()}), 0);
            }
            EXPECT_TRUE(fs::exists(versions / "0.3.0" / "duradavuzida")) << "the version before stays";
        }
    }
}

// Installs `archive` as 0.3.1 into `root` seen through an overlay whose lower layer it is, in a child with
// a mount namespace of its own; the error's text, "" when it installed, none when no overlay can be mounted.
std::optional<std::string> install_through_overlay(const fs::path& root, const fs::path& archive, const fs::path& scratch) {
    // An overlay needs an upper folder for the changes, a work folder on the same file system and
    // a place to be mounted on. `root` is the lower layer, which the overlay does not write to.
    for (const char* folder : {"upper", "work", "merged"}) fs::create_directories(scratch / folder);
    int out[2];
    // The error's text comes back through this pipe, because an exit code has no room for it.
    if (::pipe(out) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const auto options = "lowerdir=" + root.string() + ",upperdir=" + (scratch / "upper").string() +
                             ",workdir=" + (scratch / "work").string();
        // "/" is made private as well: with shared propagation, a mount made in the new namespace
        // would show up in the test's own one too. Code 77 says that the mount could not be made,
        // apart from any outcome of the install.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("overlay", (scratch / "merged").c_str(), "overlay", 0, options.c_str()) != 0)
            ::_exit(77);
        // The installation is the merged view, so 0.3.1's folder comes from the lower layer. That
        // is where overlayfs may answer the rename of a folder with EXDEV.
        auto installed = updater::install_archive({scratch / "merged", "duradavuzida"}, archive, "0.3.1");
        const auto text = installed ? std::string() : installed.error().text();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // The pipe is read to its end before the child is waited for; a child blocked on a full pipe
    // would not exit. The end comes because the parent has already closed its own writing end.
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally gives none too, since its text may be cut short.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    return text;
}

// What refuse_rename answers from: the one rename to refuse, and the errno to refuse it with.
std::string g_refused_rename;
int g_refusal = 0;

// Zero means no refusal, so the install's other renames are left alone.
int refuse_rename(std::string_view rename) { return rename == g_refused_rename ? g_refusal : 0; }

// The two messages belong to two routes. A 0.3.1 that `current` names is swapped for the new one
// in one step; a 0.3.1 beside the current version is first set aside. Either refusal has to leave
// the tree as it was.
TEST(InstallArchive, AFileSystemThatCannotMoveTheFolderRefusesClearlyAndChangesNothing) {
    const std::string cannot_swap = "the installation's file system cannot replace the current version 0.3.1 in one step";
    const std::string cannot_set_aside = "the installation's file system cannot set the earlier copy of version 0.3.1 aside";
    // No errno is 0, so the value can mark the rows with a real mount in the column that otherwise
    // holds the error.
    constexpr int REAL_OVERLAY = 0;
    struct Case {
        std::string_view rename;
        int error;  // what the file system answers that rename, or REAL_OVERLAY: its folders in an overlay's lower layer
        bool current_names_it;
        std::string message;
        std::string_view why;
    };
    const Case cases[] = {
        {"swap", EINVAL, true, cannot_swap, "a file system without the swap"},
        {"swap", ENOSYS, true, cannot_swap, "a kernel without renameat2"},
        {"swap", EOPNOTSUPP, true, cannot_swap, "a file system that refuses the flag"},
        {"swap", EXDEV, true, cannot_swap, "the folder in an overlay's lower layer"},
        {"set-aside", EXDEV, false, cannot_set_aside, "an earlier copy beside current, in an overlay's lower layer"},
        // Last: without root they are skipped.
        {"swap", REAL_OVERLAY, true, cannot_swap, "a real overlay: the swap"},
        {"set-aside", REAL_OVERLAY, false, cannot_set_aside, "a real overlay: the set-aside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        add_old_build(layout, c.current_names_it);
        testsupport::write_tar_gz(layout.archive, release_of("new"));
        const auto before = tree_listing(layout.root);
        std::optional<std::string> refused;
        if (c.error == REAL_OVERLAY) {
            // The skip returns from the whole test and not just from this row, so a row placed
            // after these would not run either.
            if (::geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
            refused = install_through_overlay(layout.root, layout.archive, layout.dir / "overlay");
            if (!refused) GTEST_SKIP() << "no overlay can be mounted here";
            // The upper layer holds whatever the install changed. `versions/` was copied up when
            // something was created in it, and its being empty shows that nothing was left behind.
            EXPECT_EQ(tree_listing(layout.dir / "overlay" / "upper"), std::vector<std::string>{"versions/"})
                << "the staging folder went with the refusal";
        } else {
            g_refused_rename = c.rename;
            g_refusal = c.error;
            updater::set_folder_rename_hook(refuse_rename);
            auto installed = updater::install_archive(layout.installation(), layout.archive, "0.3.1");
            // The hook belongs to the process and not to this row, so it is taken out before a
            // check can fail or another test begins.
            updater::set_folder_rename_hook(nullptr);
            // An install that went through gives the empty text, which then differs from the
            // expected message and fails the row.
            refused = installed ? std::string() : installed.error().text();
        }
        EXPECT_EQ(*refused, c.message);
        EXPECT_EQ(tree_listing(layout.root), before);
    }
}

// Whether "nobody" can open the installation's lock at all (and so hold it), in a child that becomes that user.
bool other_user_opens(const fs::path& lock) {
    // Looked up before the fork. A system without this account gives null, and the child then
    // falls back to a fixed group id.
    const passwd* nobody = ::getpwnam("nobody");
    pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        // The order matters: groups, then group id, then user id. Once the user id is given up,
        // the process may no longer change the others. The child ends with 2 when it could not
        // become the user, 1 when the open was refused and 0 when it worked.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(testsupport::other_uid(), testsupport::other_uid(), testsupport::other_uid()) != 0)
            ::_exit(2);
        ::_exit(::open(lock.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Without this check, a run without root would end with 2 and look like a lock that nobody
    // else can open.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "cannot become nobody (needs root)";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// flock asks for a descriptor and not for write access. Whoever can open the lock for reading can
// therefore hold it, which is why the mode decides who can hold updates off.
TEST(InstallLock, IsTheOwnersAloneSoNoOtherUserHoldsUpdatesOff) {
    struct Case {
        std::optional<unsigned> existing;  // the mode of a lock file already there
        bool others_file;                  // it belongs to "nobody"
        unsigned mode;
        std::string_view why;
    };
    // In the last row nobody holds the file. When another user does hold a file of that kind it is
    // replaced, which ADescriptorAnotherUserOpenedWhileTheLockWasReadableHoldsNoUpdateOff checks.
    const Case cases[] = {
        {std::nullopt, false, 0600, "a new lock"},
        {0644, false, 0600, "one an earlier version made readable by all"},
        {0666, false, 0600, "one writable by all"},
        {0644, true, 0644, "another user's file is left as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        // An installation in a home others may enter, as most are.
        fs::permissions(layout.dir.path(), fs::perms(0755));
        const auto lock = layout.root / std::string(updater::LOCK_FILE);
        if (c.existing) {
            write_file(lock, "");
            fs::permissions(lock, fs::perms(*c.existing));
            // A group of -1 leaves the group as it is. Giving a file to another user needs root,
            // so without it the test stops here.
            if (c.others_file) ASSERT_EQ(::chown(lock.c_str(), testsupport::other_uid(), static_cast<gid_t>(-1)), 0);
        }
        {
            // The slot goes at the end of this block, so the mode checked below is that of a lock
            // at rest.
            auto slot = updater::InstallSlot::take();
            ASSERT_TRUE(slot);
            auto locked = slot->lock_installation(layout.root);
            ASSERT_TRUE(locked) << locked.error().text();
            EXPECT_EQ(*locked, updater::LockOutcome::taken);
        }
        EXPECT_EQ(mode_of(lock), c.mode);
        if (!c.others_file) EXPECT_FALSE(other_user_opens(lock));
    }
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    // lstat describes the name itself and does not follow a link. A path that cannot be read gives
    // inode 0.
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// Whether this process holds a flock on the file the path names, as /proc/locks lists the holders.
bool holds_lock_on(const fs::path& path) {
    const auto st = status_of(path);
    char id[64];
    // /proc/locks writes the device as two hexadecimal numbers and the inode in decimal. Device
    // 8:1 with inode 1234 becomes "08:01:1234", so plain text can be compared.
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        // A line looks like "1: FLOCK ADVISORY WRITE 4321 08:01:1234 0 EOF", and the first six
        // fields are enough. A process still waiting has "->" where the type is read, so it does
        // not count as a holder.
        std::string number, type, mode, access, pid, where;
        in >> number >> type >> mode >> access >> pid >> where;
        if (type == "FLOCK" && pid == std::to_string(::getpid()) && where == id) return true;
    }
    return false;
}

// The fresh lock files a replacement left beside the lock.
std::vector<std::string> stray_lock_files(const fs::path& root) {
    std::vector<std::string> strays;
    for (const auto& name : testsupport::names_in(root))
        if (name.starts_with(updater::FRESH_LOCK_PREFIX)) strays.push_back(name);
    return strays;
}

// The lock as an earlier version left it, readable by all, in an installation others may enter.
fs::path readable_lock(const Layout& layout) {
    // Without this another user might not reach the file at all, and a failed open would say
    // nothing about the lock's own mode.
    fs::permissions(layout.dir.path(), fs::perms(0755));
    const auto lock = layout.root / std::string(updater::LOCK_FILE);
    write_file(lock, "");
    // Set after the file is written, because the umask could have made it narrower than the case
    // needs.
    fs::permissions(lock, fs::perms(0644));
    return lock;
}

// A lock made readable by an earlier version: "nobody" opened it then and keeps the descriptor.
TEST(InstallLock, ADescriptorAnotherUserOpenedWhileTheLockWasReadableHoldsNoUpdateOff) {
    struct Case {
        unsigned mode;         // the lock's mode when this version first starts
        bool others_file;      // it belongs to "nobody"
        bool locked_at_start;  // nobody holds it then; otherwise it locks it once the first start let go
        std::string_view why;
    };
    const Case cases[] = {
        {0644, false, true, "locked through a descriptor opened while it was readable"},
        {0644, false, false, "locked through that descriptor once the first start narrowed it and let go"},
        {0600, false, true, "narrowed since, the descriptor from before still open and locked"},
        {0644, true, true, "another user's own file that it holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        const auto lock = readable_lock(layout);
        if (c.others_file) ASSERT_EQ(::chown(lock.c_str(), testsupport::other_uid(), static_cast<gid_t>(-1)), 0);
        // Opened before the mode is set to the case's own. Permissions are checked at the open
        // alone, so this descriptor goes on working after the lock becomes 0600, and flock through
        // it still succeeds.
        testsupport::OtherUserOpenFile nobody(lock);
        ASSERT_TRUE(nobody.opened()) << "cannot become nobody (needs root)";
        fs::permissions(lock, fs::perms(c.mode));
        if (c.locked_at_start) ASSERT_TRUE(nobody.lock());
        // The inode tells a replaced file from the same one under the same name. "nobody" keeps
        // the old file open, so its number cannot be given out again to the new one.
        const auto before = status_of(lock).st_ino;

        logging::Capture logs;
        // The first start may have to replace the lock. The next one must find a lock of the
        // owner's that it can simply take.
        for (const auto* start : {"the first start", "the next start"}) {
            SCOPED_TRACE(start);
            {
                auto slot = updater::InstallSlot::take();
                ASSERT_TRUE(slot);
                auto locked = slot->lock_installation(layout.root);
                ASSERT_TRUE(locked) << locked.error().text();
                EXPECT_EQ(*locked, updater::LockOutcome::taken);
                // A flock belongs to the open file and not to its name. A lock on a file that has
                // since been replaced would keep no other copy out, so the two are compared.
                EXPECT_TRUE(holds_lock_on(lock)) << "the file the path names is the one locked";
            }
            // This succeeds on the old file, which the path no longer names. The next start must
            // not notice: the message count of 0 expected below for this row shows that it met no
            // other holder.
            if (!c.locked_at_start && start == std::string_view("the first start")) EXPECT_TRUE(nobody.lock());
        }
        EXPECT_NE(status_of(lock).st_ino, before);
        EXPECT_EQ(mode_of(lock), 0600u);
        EXPECT_EQ(status_of(lock).st_uid, ::geteuid());
        EXPECT_FALSE(other_user_opens(lock));
        EXPECT_EQ(stray_lock_files(layout.root), std::vector<std::string>{});
        const auto held = logs.matching("the update lock is held by another user");
        // One message for two starts: the first meets the other user's hold and replaces the file,
        // and the second finds nothing to report.
        ASSERT_EQ(held.size(), c.locked_at_start ? 1u : 0u);
        if (c.locked_at_start) {
            ASSERT_FALSE(held[0].fields.empty());
            EXPECT_EQ(held[0].fields[0].value, std::to_string(nobody.pid()));
        }
    }
}

// A process of the owner's (as a copy of the installation is) holding the lock until dropped.
class OwnersCopyHolding {
public:
    // The child writes its byte only after flock has succeeded, so once `holding` is true the lock
    // is really in place. If the open or the lock fails, the child exits, the pipe closes and the
    // read returns 0.
    explicit OwnersCopyHolding(const fs::path& lock) {
        int locked[2];
        if (::pipe(locked) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            // The mode counts only when the file is not there yet, as in the clean-up test further
            // down. The umask may narrow it.
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(locked[1], "x", 1);
            // Waits for the parent to close its end of the pipe; the read then returns 0 and the
            // exit lets go of the lock. The child has closed its own copy of that end, without
            // which the read would not return.
            char byte = 0;
            (void)!::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release_[0]);
        char byte = 0;
        holding_ = ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
    }
    // Closing the pipe is the signal to let go. Waiting for the child afterwards means that the
    // lock is free by the time the destructor returns.
    ~OwnersCopyHolding() {
        ::close(release_[1]);
        // The guard matters when no child was started: waitpid with -1 would wait for some other
        // child of the test.
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool holding_ = false;
};

// A hold by the owner's own user may be guarding an install under way. Replacing the file would
// give the name a second, free lock and let two installs run together, so `held` is reported and
// the file keeps its inode.
TEST(InstallLock, OneThatACopyOfTheOwnersHoldsIsNeverReplaced) {
    Layout layout;
    const auto lock = layout.root / std::string(updater::LOCK_FILE);
    // Readable by all, as an earlier version made it: narrowing it waits for the copy that installs.
    OwnersCopyHolding installing(lock);
    ASSERT_TRUE(installing.holding());
    const auto before = status_of(lock);
    auto slot = updater::InstallSlot::take();
    ASSERT_TRUE(slot);
    auto locked = slot->lock_installation(layout.root);
    ASSERT_TRUE(locked) << locked.error().text();
    EXPECT_EQ(*locked, updater::LockOutcome::held);
    EXPECT_EQ(status_of(lock).st_ino, before.st_ino);
    EXPECT_EQ(stray_lock_files(layout.root), std::vector<std::string>{});
}

// The process that took the lock handed its descriptor to a child and exited: /proc/locks names a pid
// that is gone.
TEST(InstallLock, AHolderWhoseLockerIsGoneIsAnotherUsersUnlessTheOwnerHasTheLockOpen) {
    struct Case {
        bool by_other_user;
        updater::LockOutcome outcome;
        std::string_view why;
    };
    // The listed pid leads nowhere in either row. What differs is whether a process of the owner's
    // still has the file open, and that decides between replacing the lock and respecting it.
    const Case cases[] = {
        {true, updater::LockOutcome::taken, "nobody's child keeps it: replaced, as from a live holder of another user"},
        {false, updater::LockOutcome::held, "a child of the owner's keeps it: a copy that may be installing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        const auto lock = readable_lock(layout);
        testsupport::HandedOnLock handed(lock, c.by_other_user);
        ASSERT_TRUE(handed.held()) << "cannot become nobody (needs root)";
        // Makes sure of the case's premise: the process that took the lock has left /proc, so its
        // user cannot be looked up there.
        ASSERT_FALSE(fs::exists("/proc/" + std::to_string(handed.locker())));
        const auto before = status_of(lock).st_ino;

        logging::Capture logs;
        {
            auto slot = updater::InstallSlot::take();
            ASSERT_TRUE(slot);
            auto locked = slot->lock_installation(layout.root);
            ASSERT_TRUE(locked) << locked.error().text();
            EXPECT_EQ(*locked, c.outcome);
            if (c.by_other_user) EXPECT_TRUE(holds_lock_on(lock));
        }
        // The inode must differ in the first row and be the same in the second, so one comparison
        // serves both.
        EXPECT_EQ(status_of(lock).st_ino != before, c.by_other_user) << "replaced only when it is another user's";
        EXPECT_EQ(stray_lock_files(layout.root), std::vector<std::string>{});
        const auto held = logs.matching("the update lock is held by another user");
        ASSERT_EQ(held.size(), c.by_other_user ? 1u : 0u);
        if (c.by_other_user) {
            ASSERT_EQ(held[0].fields.size(), 1u) << "the pid, and no uid of a process that is gone";
            EXPECT_EQ(held[0].fields[0].name, "pid");
            EXPECT_EQ(held[0].fields[0].value, std::to_string(handed.locker()));
        }
    }
}

// The outcome of taking the lock of `root` in a child with a mount namespace of its own, once `prepare`
// set it up: 0 taken, 1 held, 2 held by another user, 3 an error; 77 when `prepare` could not.
template <class Prepare>
int lock_in_mount_namespace(const fs::path& root, Prepare prepare) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The namespace comes first, so that whatever `prepare` mounts stays out of the test's own
        // view. `prepare` runs last because it may give up root, which the mounts before it need.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !prepare())
            ::_exit(77);
        auto slot = updater::InstallSlot::take();
        auto locked = slot->lock_installation(root);
        if (!locked) ::_exit(3);
        ::_exit(*locked == updater::LockOutcome::taken ? 0 : *locked == updater::LockOutcome::held ? 1 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches none of the outcomes, so the caller's
    // comparison fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With `root` seen read-only.
int lock_through_read_only_mount(const fs::path& root) {
    return lock_in_mount_namespace(root, [&root] {
        // Two calls are needed, because the read-only flag is ignored when a bind mount is first
        // made. Binding the root onto itself gives it a mount of its own, so only this tree
        // becomes read-only and not the file system it is on.
        return ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
}

// The lock can still be opened and examined here, but no fresh file can be made to replace it. The
// outcome must then say who is in the way: 2 for another user and 1 for a copy of the owner's.
TEST(InstallLock, AnotherUsersHoldThatCannotBeReplacedIsToldApart) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
    struct Case {
        bool by_other_user;
        int outcome;
        std::string_view why;
    };
    const Case cases[] = {
        {true, 2, "another user holds it and no file can be put beside it"},
        {false, 1, "a copy of the owner's holds it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Layout layout;
        const auto lock = readable_lock(layout);
        // Both are optional so that a row starts only the holder it needs, and that holder lives
        // until the row ends, after the outcome has been read.
        std::optional<testsupport::OtherUserOpenFile> nobody;
        std::optional<OwnersCopyHolding> installing;
        if (c.by_other_user) {
            nobody.emplace(lock);
            ASSERT_TRUE(nobody->lock()) << "cannot become nobody (needs root)";
        } else {
            installing.emplace(lock);
            ASSERT_TRUE(installing->holding());
        }
        const int outcome = lock_through_read_only_mount(layout.root);
        if (outcome == 77) GTEST_SKIP() << "no read-only mount can be made here";
        EXPECT_EQ(outcome, c.outcome);
    }
}

// /proc mounted hidepid=2 hides another user's processes from an owner who is not root: the holder of
// the lock cannot be seen, and no process of the owner's has the file open.
TEST(InstallLock, AHolderThatHidepidHidesIsAnotherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount of /proc needs root";
    // The owner has to be an ordinary user: root sees all processes even under hidepid=2, and the
    // holder would not be hidden.
    const passwd* owner = ::getpwnam("daemon");
    ASSERT_NE(owner, nullptr) << "the owner is the user daemon";
    const uid_t uid = owner->pw_uid;
    const gid_t gid = owner->pw_gid;
    Layout layout;
    const auto lock = readable_lock(layout);
    // The new lock is made beside the old one, so the owner must be able to write in this folder.
    // The lock is his as well, as it would be in an installation of his own.
    ASSERT_EQ(::chown(layout.root.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(lock.c_str(), uid, gid), 0);
    testsupport::OtherUserOpenFile nobody(lock);
    ASSERT_TRUE(nobody.opened() && nobody.lock()) << "cannot become nobody (needs root)";
    const auto before = status_of(lock).st_ino;

    // /proc is mounted while the child is still root, and only then are the groups and ids given
    // up, the user id last. The final condition checks the premise: the parent runs as root, so
    // the new user must not see it. If it does, the child ends with 77 and the test is skipped.
    const int outcome = lock_in_mount_namespace(layout.root, [uid, gid] {
        return ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") == 0 &&
               ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
               !fs::exists("/proc/" + std::to_string(::getppid()));
    });
    if (outcome == 77) GTEST_SKIP() << "no /proc with hidepid=2 can be mounted here";
    EXPECT_EQ(outcome, 0) << "taken: the hidden holder is another user's";
    EXPECT_NE(status_of(lock).st_ino, before);
    // The replacement was made by the child after it had become "daemon", so the new file is that
    // user's and not root's.
    EXPECT_EQ(status_of(lock).st_uid, uid);
    EXPECT_EQ(mode_of(lock), 0600u);
    EXPECT_EQ(stray_lock_files(layout.root), std::vector<std::string>{});
}

// Copies of one installation starting at once, each taking the lock, holding it a moment and letting go.
TEST(InstallLock, CopiesRacingThroughTheReplacementHoldItOneAtATime) {
    struct Case {
        bool held_by_other_user;  // otherwise free and readable by all
        std::string_view why;
    };
    const Case cases[] = {
        {false, "the first to lock the readable file replaces it"},
        {true, "each finds another user holding it and replaces it"},
    };
    // Two cases of 15 rounds with 6 copies make 180 processes. A race shows up only under some
    // timings, so a single round would prove little.
    constexpr int COPIES = 6;
    constexpr int ROUNDS = 15;
    // Beside the copies: how many hold the lock now, the most at once, and how many took it.
    struct Shared {
        // `lost` counts the copies that, after their pause, no longer held the file the lock's
        // path names.
        std::atomic<int> holding, most, taken, lost;
    };
    // A shared mapping stays the same memory after a fork, so the copies count together. In an
    // ordinary variable each child would change a copy of its own.
    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (int round = 0; round < ROUNDS; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            Layout layout;
            const auto lock = readable_lock(layout);
            std::optional<testsupport::OtherUserOpenFile> nobody;
            if (c.held_by_other_user) {
                nobody.emplace(lock);
                ASSERT_TRUE(nobody->lock()) << "cannot become nobody (needs root)";
            }
            // Sets the counters back to zero for the round. No child of the round before still
            // uses them, since each was waited for.
            new (shared) Shared{};
            // Holds the copies at the start. Each one blocks in its read until the parent closes
            // the writing end, which wakes them together. A copy closes its own inherited end
            // first, or the end of the pipe would not come.
            int start[2];
            ASSERT_EQ(::pipe(start), 0);
            std::vector<pid_t> copies;
            for (int i = 0; i < COPIES; ++i) {
                pid_t pid = ::fork();
                if (pid == 0) {
                    ::close(start[1]);
                    char byte = 0;
                    (void)!::read(start[0], &byte, 1);
                    auto slot = updater::InstallSlot::take();
                    auto locked = slot->lock_installation(layout.root);
                    if (!locked) ::_exit(3);
                    // Finding the lock held is a fair result for a copy that came second, and ends
                    // with 0. Held by another user ends with 2 and fails the round, because a copy
                    // is expected to replace such a lock.
                    if (*locked != updater::LockOutcome::taken) ::_exit(*locked == updater::LockOutcome::held ? 0 : 2);
                    // The count includes this copy, so a 2 here means that two of them hold the
                    // lock together.
                    const int now = ++shared->holding;
                    // Raises `most` to `now` unless it is already as high. When the exchange fails
                    // it loads the value found, and the loop tests again: with `now` 2 and 1
                    // stored it writes 2, but if another copy has stored 3 meanwhile it stops.
                    for (int most = shared->most; now > most && !shared->most.compare_exchange_weak(most, now);) {
                    }
                    ++shared->taken;
                    ::usleep(2000);
                    // Asked after the pause, which gives the other copies time to interfere. One
                    // that replaced the file meanwhile would leave this copy with a lock on a file
                    // the path no longer names.
                    if (!holds_lock_on(lock)) ++shared->lost;
                    // Counted down before the exit lets go of the lock. The other way round, the
                    // next holder could be counted while this one still was.
                    --shared->holding;
                    ::_exit(0);
                }
                copies.push_back(pid);
            }
            ::close(start[0]);
            ::close(start[1]);
            for (pid_t pid : copies) {
                int status = 0;
                ::waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a copy ended with " << status;
            }
            EXPECT_EQ(shared->most.load(), 1) << "copies held the lock at once";
            // How many take it depends on the timing: anything from one copy to all six, when each
            // arrives after the one before has let go.
            EXPECT_GE(shared->taken.load(), 1) << "no copy took the lock";
            EXPECT_EQ(shared->lost.load(), 0) << "a holder's file lost the lock's name";
            EXPECT_EQ(mode_of(lock), 0600u);
            EXPECT_EQ(stray_lock_files(layout.root), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(layout.root / std::string(updater::REPLACING_LOCK_FILE)));
        }
    }
    ::munmap(shared, sizeof(Shared));
}

TEST(UnpackStrict, TheCapCountsTheDeclaredSizesOfSparseEntries) {
    TempDir dir{"sparse"};
    // Three files of 600 KiB that are all hole: GNU tar stores them with almost no data.
    fs::create_directories(dir / "tree");
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(testsupport::run_to_end({"truncate", "-s", "600K", (dir / "tree" / name).string()}), 0);
    const auto archive = dir / "sparse.tar.gz";
    ASSERT_EQ(testsupport::run_to_end({"tar", "--sparse", "-czf", archive.string(), "-C", (dir / "tree").string(), "."}), 0);
    // The archive is under 64 KiB but unpacks to 1800 KiB, so a cap that counted the stored bytes
    // would let it through.
    ASSERT_LT(fs::file_size(archive), 64u * 1024);

    fs::create_directories(dir / "one-mib");
    // The cap is 1024 KiB. One file of 600 KiB fits and two make 1200 KiB, so the refusal does not
    // depend on the order of the entries.
    auto capped = engine::bootstrap::unpack_strict(archive, dir / "one-mib", 1u << 20);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text(), "the archive unpacks to more than 1 MiB");

    fs::create_directories(dir / "two-mib");
    // The same archive under 2048 KiB, which 1800 KiB fits: the refusal above came from the cap
    // and not from the sparse entries as such.
    auto unpacked = engine::bootstrap::unpack_strict(archive, dir / "two-mib", 2u << 20);
    ASSERT_TRUE(unpacked) << unpacked.error().text();
    // file_size gives the length with its holes counted, so a file cut down to its stored data
    // would be noticed.
    EXPECT_EQ(fs::file_size(dir / "two-mib" / "c"), 600u * 1024);
}

// One tree holds the leftovers of several interrupted steps next to files that merely have similar
// names. The listing at the end says which are removed, which is put back and which stay.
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
    // Without its prefix this name is "..", and versions/.. is the installation's root. It is no
    // version, so the folder is removed and not moved back.
    fs::create_directories(versions / ".previous-..");
    // A link in a set-aside name is no version, wherever it leads.
    fs::create_directories(layout.dir / "elsewhere");
    write_file(layout.dir / "elsewhere" / "duradavuzida", "someone else's");
    fs::create_directory_symlink(layout.dir / "elsewhere", versions / ".previous-0.2.8");
    // This link goes, while the plain file .current-notes below stays: the prefix alone does not
    // make something a leftover.
    fs::create_symlink("versions/0.3.1", layout.root / ".current-5e6f");
    write_file(layout.root / ".current-notes", "the user's own file");
    // A kill while the lock was being replaced; beside it, a file of the user's own of a like name.
    write_file(layout.root / (std::string(updater::FRESH_LOCK_PREFIX) + "0123456789abcdef"), "");
    // "0123456789abcdef" after the prefix is removed and "keepme" is not, so what follows the
    // prefix has to look like a generated name.
    write_file(layout.root / (std::string(updater::FRESH_LOCK_PREFIX) + "keepme"), "the user's own file");
    write_file(layout.root / std::string(updater::REPLACING_LOCK_FILE), "");
    fs::permissions(layout.root / std::string(updater::REPLACING_LOCK_FILE), fs::perms(0600));

    updater::remove_leftovers(layout.executable());
    // 0.2.9 is back under its own name because no folder had taken it, while the set-aside 0.3.0
    // is gone because that version is in place. The lock file was not there before: the clean-up
    // takes the installation's lock and so creates it.
    EXPECT_EQ(tree_listing(layout.root), (std::vector<std::string>{
                                             ".current-notes",
                                             std::string(updater::LOCK_FILE),
                                             std::string(updater::FRESH_LOCK_PREFIX) + "keepme",
                                             "current -> versions/0.3.0",
                                             "versions/",
                                             "versions/0.2.9/",
                                             "versions/0.2.9/duradavuzida",
                                             "versions/0.3.0/",
                                             "versions/0.3.0/duradavuzida",
                                         }));
    // The link .previous-0.2.8 was removed as a link, without following it into the folder it led
    // to.
    EXPECT_EQ(testsupport::read_file(layout.dir / "elsewhere" / "duradavuzida"), "someone else's");
}

TEST(RemoveLeftovers, TouchesNothingOutsideAnInstallationOrWhileOneInstalls) {
    // This tree has a versions folder and an executable in it, but no `current` link beside them.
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
        // Only the slot is taken, and no lock on the installation. An install within this same
        // process is enough to hold the clean-up off.
        auto slot = updater::InstallSlot::take();
        ASSERT_TRUE(slot);
        updater::remove_leftovers(layout.executable());
        EXPECT_EQ(tree_listing(layout.root), before);
    }
    // Another process installing into it: its lock on the installation holds the clean-up off.
    {
        OwnersCopyHolding installing(layout.root / std::string(updater::LOCK_FILE));
        ASSERT_TRUE(installing.holding());
        // Listed only once the other process holds the lock, because its open creates the lock
        // file and an earlier listing would lack it.
        const auto held = tree_listing(layout.root);
        updater::remove_leftovers(layout.executable());
        EXPECT_EQ(tree_listing(layout.root), held);
    }

    // With the slot and the lock both let go, the same call removes the download. This shows that
    // the calls before were held off and had not just failed to see it.
    updater::remove_leftovers(layout.executable());
    EXPECT_FALSE(fs::exists(layout.root / "versions" / ".download-1a2b"));
}

}  // namespace
