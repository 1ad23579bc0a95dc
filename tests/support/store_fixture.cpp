/*
 * Turns errors from the store and SQL layers into test failures and still hands back a plain
 * value, so callers need no result checks of their own. The row readers share one template that
 * steps a prepared statement to its end, and the TestStore methods get their connection through
 * conn() before using them.
 */
#include "support/store_fixture.hpp"

#include "store/probe.hpp"
#include "support/assert.hpp"

namespace testsupport {

store::Store open_test_store(const std::filesystem::path& path) {
    auto store = store::Store::open_at(path, TEST_KEY);
    EXPECT_OK(store);
    // The return type needs a store even after a failed open, so the fallback is built directly
    // from the same path and key.
    return store ? *store : store::Store(path, TEST_KEY);
}

sql::Connection passphrase_connection(const std::filesystem::path& path, const std::string& key) {
    auto conn = sql::Connection::open(path);
    EXPECT_OK(conn);
    if (!conn) return {};
    // SQLCipher needs the key before anything reads the database, so it is set before the
    // connection is handed out.
    EXPECT_OK(conn->key(key));
    return std::move(*conn);
}

namespace {

template <class T>
std::vector<T> column(sql::Connection& conn, const std::string& sql) {
    std::vector<T> out;
    auto stmt = conn.prepare(sql);
    EXPECT_OK(stmt) << sql;
    if (!stmt) return out;
    // An error and the end of the rows both stop the loop; rows read before an error are still
    // returned.
    while (true) {
        auto row = stmt->step();
        EXPECT_OK(row) << sql;
        if (!row || !*row) break;
        out.push_back(stmt->get<T>(0));
    }
    return out;
}

}  // namespace

std::vector<std::int64_t> int_column(sql::Connection& conn, const std::string& sql) {
    return column<std::int64_t>(conn, sql);
}

std::vector<std::string> text_column(sql::Connection& conn, const std::string& sql) {
    return column<std::string>(conn, sql);
}

void run_script(sql::Connection& conn, const std::string& sql) { EXPECT_OK(conn.exec_script(sql)) << sql; }

sql::Connection TestStore::conn() const {
    auto conn = store::StoreProbe::conn(store);
    EXPECT_OK(conn);
    return conn ? std::move(*conn) : sql::Connection();
}

void TestStore::exec(const std::string& sql) const {
    // conn() returns an empty connection on failure, and the handle test keeps the script from
    // running on it.
    if (auto c = conn(); c.handle()) run_script(c, sql);
}

std::vector<std::int64_t> TestStore::int_rows(const std::string& sql) const {
    auto c = conn();
    return c.handle() ? int_column(c, sql) : std::vector<std::int64_t>{};
}

std::vector<std::string> TestStore::text_rows(const std::string& sql) const {
    auto c = conn();
    return c.handle() ? text_column(c, sql) : std::vector<std::string>{};
}

}  // namespace testsupport
