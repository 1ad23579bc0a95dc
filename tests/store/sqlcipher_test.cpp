#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

// The linked SQLite is SQLCipher 4, never a plain SQLite that would write unencrypted files.
TEST(SqlCipherLink, CipherVersionAnswers) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    std::string version(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    EXPECT_TRUE(version.starts_with("4.5.5")) << version;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
