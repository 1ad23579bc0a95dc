// Replacing many files at once: each file whole or not at all, one failure
// touching no other file, no temporary file left behind.

#include "base/atomic_batch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// The failing writes sit between succeeding ones on purpose: the last write can only pass if the
// batch carries on after an error.
TEST(AtomicWriteAll, EachFileOnItsOwn) {
    testsupport::TempDir dir("batch");
    write_file(dir / "old.json", "old");
    fs::create_directories(dir / "a folder.json");
    fs::create_directories(dir / "kept");
    write_file(dir / "kept/x.json", "before");

    const std::vector<paths::FileWrite> writes = {
        {dir / "old.json", "new"},
        {dir / "deep/er/new.json", "[]"},
        {dir / "a folder.json", "in the way"},
        {"/", "no parent"},
        {dir / "kept/x.json", "after"},
    };
    // Row i describes write i. The loop below indexes both lists by the number of writes, so a
    // write added without its row here would read past the end of the array.
    struct Expect {
        bool ok;
        std::string content;  // "" for a failure: checked unchanged below
        std::string why;
    };
    const Expect expected[] = {
        {true, "new", "an existing file is replaced"},
        {true, "[]", "missing folders are created"},
        {false, "", "a folder of that name cannot be replaced"},
        {false, "", "a path without a parent"},
        {true, "after", "a failure before it stops nothing"},
    };
    // With the mask cleared the system strips no permission bits, so 0600 has to come from the
    // mode the writer itself passes. The mask belongs to the whole process, hence the restore
    // right after the call.
    auto old = ::umask(0);
    auto outcome = paths::atomic_write_all(writes, 0600);
    ::umask(old);
    ASSERT_EQ(outcome.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(expected[i].why);
        EXPECT_EQ(outcome[i].has_value(), expected[i].ok) << (outcome[i] ? "" : outcome[i].error().text());
        // A failed row has no content of its own to compare; the folder and the error text are
        // checked after the loop.
        if (!expected[i].ok) continue;
        EXPECT_EQ(read_file(writes[i].target), expected[i].content);
        EXPECT_EQ(testsupport::mode_of(writes[i].target), 0600u) << "the mode from creation on, whatever the umask";
    }
    EXPECT_TRUE(fs::is_directory(dir / "a folder.json"));
    EXPECT_EQ(outcome[3].error().text(), "atomic_write: path has no parent dir");
    // The listing is compared entry by entry, so a stray temporary file in any of these folders
    // fails the test.
    EXPECT_EQ(testsupport::tree_listing(dir.path()),
              (std::vector<std::string>{"a folder.json/", "deep/", "deep/er/", "deep/er/new.json", "kept/",
                                        "kept/x.json", "old.json"}))
        << "no temporary file left";
    EXPECT_TRUE(paths::atomic_write_all({}).empty());
}
