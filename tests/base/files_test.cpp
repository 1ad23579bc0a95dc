/*
 * Runs the file helpers against real folders: temporary files and folders that vanish unless kept,
 * whole-file reads that report the system's error, and a write that only ever creates. Each test
 * works in its own TempDir and then looks at the disk, because what remains there is the result
 * that counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "support/assert.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using testsupport::read_file;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Counts direct children only, without descending; a folder that does not exist makes the iterator
// throw.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(TempFiles, RemovedWhenDroppedUnlessKept) {
    TempDir dir;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        auto path = dir / (keep ? "kept" : "dropped");
        {
            // The enclosing braces end the object's life before the existence check, since removal
            // happens on destruction.
            auto file = base::TempFile::create(path);
            ASSERT_OK(file);
            ASSERT_OK(file->write("bytes"));
            ASSERT_OK(file->sync_and_close());
            // Closing alone does not keep the file: the first pass closes it as well and still
            // expects it gone.
            if (keep) file->keep();
        }
        EXPECT_EQ(fs::exists(path), keep);
        if (keep) EXPECT_EQ(read_file(path), "bytes");

        {
            auto folder = base::TempDir::create(dir.path(), "folder-");
            ASSERT_OK(folder);
            // A file one level down means that dropping the folder has to delete recursively;
            // removing a non-empty directory would fail.
            testsupport::write_file(folder->path() / "a/b", "content");
            // The folder's full name is known only after creation, so it is copied out while the
            // object still lives.
            path = folder->path();
            if (keep) folder->keep();
        }
        EXPECT_EQ(fs::exists(path), keep);
    }
    // Never an existing file: a temporary name that is taken is an error, not a shared file.
    auto again = base::TempFile::create(dir / "kept");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "io: File exists (os error 17)");
    // The refused attempt must neither truncate the existing file nor delete it during its own
    // cleanup.
    EXPECT_EQ(read_file(dir / "kept"), "bytes");
}

TEST(ReadFile, NamesTheErrorOfTheCallThatFailed) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    EXPECT_EQ(base::read_file(dir / "missing").error().text(), "io: No such file or directory (os error 2)");
    // On Linux a folder can be opened for reading and only the read itself fails, so this error
    // comes from a later call than the one above.
    EXPECT_EQ(base::read_file(dir / "folder").error().text(), "io: Is a directory (os error 21)");
    testsupport::write_file(dir / "empty", "");
    EXPECT_EQ(base::read_file(dir / "empty").value(), "");
}

TEST(WriteNew, NeverReplacesAnExistingFile) {
    TempDir dir;
    auto target = dir / "sub/db.key";
    auto first = paths::write_new(target, "first", 0600);
    ASSERT_OK(first);
    // Two answers in one: the result tells whether the call worked, the bool inside whether the
    // file was created. A target that already exists is therefore false, not an error.
    EXPECT_TRUE(*first);
    auto second = paths::write_new(target, "second", 0600);
    ASSERT_OK(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(entries(target.parent_path()), 1u) << "no temporary file left behind";
    EXPECT_EQ(testsupport::mode_of(target), 0600u);
}
