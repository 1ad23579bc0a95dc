/*
 * Opens stores and keyed connections for tests and reads the first column of a query into a
 * vector. Errors are reported with ADD_FAILURE, which lets the test run on, so every function
 * still returns something of its type: a fallback store, an empty connection or the rows read so
 * far.
 */
#include "support/store_support.hpp"

#include <gtest/gtest.h>

namespace testsupport {

store::Store open_test_store(const std::filesystem::path& path) {
    auto store = store::Store::open_at(path, TEST_KEY);
    if (!store) ADD_FAILURE() << "open: " << store.error().text();
    return store ? *store : store::Store(path, TEST_KEY);
}

sql::Connection passphrase_connection(const std::filesystem::path& path, const std::string& key) {
    auto conn = sql::Connection::open(path);
    if (!conn) {
        ADD_FAILURE() << conn.error().text();
        return {};
    }
    if (auto r = conn->key(key); !r) ADD_FAILURE() << r.error().text();
    return std::move(*conn);
}

namespace {

template <class T>
std::vector<T> column(sql::Connection& conn, const std::string& sql) {
    std::vector<T> out;
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        ADD_FAILURE() << sql << ": " << stmt.error().text();
        return out;
    }
    while (true) {
        auto row = stmt->step();
        if (!row) ADD_FAILURE() << sql << ": " << row.error().text();
        // Only the error was reported above; the plain end of the rows leaves quietly. `!row`
        // comes first because `*row` needs a value.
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

}  // namespace testsupport
