/*
 * Exercises store::secrets::db_key() against its two sources, the DURADAVUZIDA_DB_KEY variable and
 * the db.key file in the application data folder. The tests share that one file path, so each puts
 * a Fresh guard in place before it writes the file or asks for a key. Besides the returned key or
 * error text, some tests read the file back to see that the call did not alter it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/paths.hpp"
#include "store/secrets.hpp"
#include "support/assert.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::write_file;

namespace {

const std::string LOWER(64, 'a');
const std::string UPPER = std::string(32, 'A') + std::string(32, '0');

std::filesystem::path key_file() { return paths::app_data_dir().value() / "db.key"; }

// Uses remove_all because UnreadableKeyFile puts a directory at this path; a missing path is no
// error either. Clearing at both ends keeps the key of one test or case out of the next.
struct Fresh {
    Fresh() { std::filesystem::remove_all(key_file()); }
    ~Fresh() { std::filesystem::remove_all(key_file()); }
};

}  // namespace

TEST(DbKey, EnvironmentIsTheOnlySourceWhenSet) {
    struct Case {
        const char* value;
        std::optional<std::string> key;  // nullopt: the "must be" error
        std::string_view why;
    };
    const std::string padded = "  " + LOWER + "\n";
    const Case cases[] = {
        {padded.c_str(), LOWER, "white space trimmed"},
        {UPPER.c_str(), UPPER, "upper case kept"},
        {"", std::nullopt, "empty does not fall back to the file"},
        {"abc", std::nullopt, "too short"},
    };
    Fresh fresh;
    // The file holds a well-formed key of b digits that differs from the keys in the cases, so a
    // result taken from the file would show.
    write_file(key_file(), std::string(64, 'b'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedEnv env("DURADAVUZIDA_DB_KEY", c.value);
        auto key = store::secrets::db_key();
        if (c.key) {
            ASSERT_OK(key);
            EXPECT_EQ(*key, *c.key);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().text(), "DURADAVUZIDA_DB_KEY must be 64 lowercase hex chars");
        }
    }
    EXPECT_EQ(read_file(key_file()), std::string(64, 'b'));
}

TEST(DbKey, GeneratesOnceWithMode0600) {
    Fresh fresh;
    auto first = store::secrets::db_key();
    ASSERT_OK(first);
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read_file(key_file()), *first);
    EXPECT_EQ(testsupport::mode_of(key_file()), 0600u);
    // A second call has to return the stored key rather than generate another.
    EXPECT_EQ(store::secrets::db_key().value(), *first);
}

TEST(DbKey, KeyFileContents) {
    struct Case {
        std::string content;
        bool ok;
        std::string_view why;
    };
    const Case cases[] = {
        {LOWER + "\n", true, "trailing newline accepted"},
        {std::string(65, 'a'), false, "65 digits"},
        {std::string(63, 'a') + "g", false, "a character outside hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fresh fresh;
        write_file(key_file(), c.content);
        auto key = store::secrets::db_key();
        if (c.ok) {
            EXPECT_EQ(key.value(), LOWER);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().text(),
                      "database key file " + key_file().string() + " is corrupt (expected 64 hex chars)");
            EXPECT_EQ(read_file(key_file()), c.content);
        }
    }
}

TEST(DbKey, UnreadableKeyFile) {
    Fresh fresh;
    std::filesystem::create_directories(key_file());
    auto key = store::secrets::db_key();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().text().starts_with("reading database key file " + key_file().string() + ": "))
        << key.error().text();

    std::filesystem::remove_all(key_file());
    // Two bytes that are not valid UTF-8 and 62 digits make 64 bytes, so the length is right and
    // only the content causes the error. It is reported as a failed read, not as a corrupt file.
    write_file(key_file(), "\xff\xfe" + std::string(62, 'a'));
    key = store::secrets::db_key();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().text().starts_with("reading database key file ")) << key.error().text();
}
