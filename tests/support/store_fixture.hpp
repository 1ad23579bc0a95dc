#pragma once

// Tests on real encrypted store files: a fixed key, opening, raw connections
// and queries for set-up and checks, and a store in its own temporary folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sql/db.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

// A fixed 64-hex-digit key for test databases.
inline const std::string TEST_KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Opens (creating and migrating) a store on `path` with TEST_KEY; fails the test on error.
store::Store open_test_store(const std::filesystem::path& path);

// A connection keyed the way any SQLCipher 4 build would: the key text as passphrase.
sql::Connection passphrase_connection(const std::filesystem::path& path, const std::string& key = TEST_KEY);

// Every row of a one-column query.
std::vector<std::int64_t> int_column(sql::Connection& conn, const std::string& sql);
std::vector<std::string> text_column(sql::Connection& conn, const std::string& sql);

// Runs a script; fails the test on error.
void run_script(sql::Connection& conn, const std::string& sql);

// A migrated store on a new database ("duradavuzida.db") in a temporary folder.
struct TestStore {
    TempDir dir{"store"};
    store::Store store = open_test_store(dir / "duradavuzida.db");

    // A connection of the store; fails the test on error.
    sql::Connection conn() const;
    // Set-up SQL on a connection of its own; fails the test on error.
    void exec(const std::string& sql) const;
    // int_column / text_column on a connection of its own.
    std::vector<std::int64_t> int_rows(const std::string& sql) const;
    std::vector<std::string> text_rows(const std::string& sql) const;
};

// The same store for TEST_F.
class StoreTest : public ::testing::Test, public TestStore {};

// A library proxy as tests add one: on the loopback interface unless told
// otherwise. A login makes a launch through it start a relay.
struct TestProxy {
    std::string name = "p";
    std::string scheme = store::proxy::default_scheme();
    std::string host = "127.0.0.1";
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;

    Result<store::proxy::Proxy> create(const store::Store& store) const {
        store::proxy::ProxyInput input;
        input.name = name;
        input.scheme = scheme;
        input.host = host;
        input.port = port;
        input.username = username;
        input.password = password;
        return store.create_proxy(std::move(input));
    }
};

}  // namespace testsupport
