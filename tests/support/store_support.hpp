#pragma once

// Helpers for tests on real encrypted store files.

#include <filesystem>
#include <string>
#include <vector>

#include "sql/db.hpp"
#include "store/store.hpp"

namespace testsupport {

// A fixed 64-hex-digit key for test databases.
inline const std::string TEST_KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Opens (creating and migrating) a store on `path` with TEST_KEY; fails the test on error.
store::Store open_test_store(const std::filesystem::path& path);

// A connection keyed the way any SQLCipher 4 build would: the key text as passphrase.
sql::Connection passphrase_connection(const std::filesystem::path& path, const std::string& key = TEST_KEY);

// Every row of a one-column integer query.
std::vector<std::int64_t> int_column(sql::Connection& conn, const std::string& sql);
std::vector<std::string> text_column(sql::Connection& conn, const std::string& sql);

}  // namespace testsupport
