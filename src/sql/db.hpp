#pragma once

// A thin owning layer over the SQLite C API of the linked SQLCipher library:
// a connection, a prepared statement with bound parameters and typed column
// reads, and transaction / savepoint guards. Every failure is `Db` with the
// library's own message.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

class Statement;

// One open database connection; closed when dropped.
class Connection {
public:
    // Read-write, creating the file when missing; file names in URI form are accepted.
    // The connection carries no key and no settings.
    static Result<Connection> open(const std::filesystem::path& path);

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }

    // Applies a SQLCipher key: a passphrase, or the raw form x'<hex>'.
    Result<void> key(std::string_view key);
    void set_busy_timeout(std::chrono::milliseconds timeout);

    // Runs a script of our own (no outside values: those go through `execute`).
    Result<void> exec_script(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    // One statement with its parameters bound in order; returns the number of changed rows.
    template <class... A>
    Result<std::int64_t> execute(std::string_view sql, const A&... args);

    // The first column of the first row, absent when there is no row.
    template <class T, class... A>
    Result<std::optional<T>> query_value(std::string_view sql, const A&... args);

    std::int64_t changes() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, std::nullopt_t);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }
    // Every element as its own parameter, starting at `index` (for IN lists).
    Result<void> bind(int index, std::span<const std::int64_t> values);
    Result<void> bind(int index, const std::vector<std::int64_t>& values) {
        return bind(index, std::span<const std::int64_t>(values));
    }

    // Binds the arguments in order from parameter 1; a list takes one parameter per element.
    template <class... A>
    Result<void> bind_all(const A&... args) {
        int index = 1;
        Result<void> bound;
        ((bound ? (bound = bind(index, args), index += width(args)) : 0), ...);
        (void)index;
        return bound;
    }

    // Advances to the next row: true when a row is ready, false when done.
    Result<bool> step();
    // Steps to completion; the number of changed rows.
    Result<std::int64_t> run();
    // Makes the statement ready for a new run; bindings are kept until rebound.
    void reset();

    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double f64(int column) const;
    std::string text(int column) const;

    template <class T>
    T get(int column) const {
        if constexpr (std::is_same_v<T, std::int64_t>) return int64(column);
        else if constexpr (std::is_same_v<T, int>) return static_cast<int>(int64(column));
        else if constexpr (std::is_same_v<T, bool>) return int64(column) != 0;
        else if constexpr (std::is_same_v<T, double>) return f64(column);
        else if constexpr (std::is_same_v<T, std::string>) return text(column);
        else {
            using Inner = typename T::value_type;
            if (is_null(column)) return T{};
            return T{get<Inner>(column)};
        }
    }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    AppError error() const;

    template <class T>
    static int width(const T& value) {
        if constexpr (std::is_same_v<T, std::vector<std::int64_t>> || std::is_same_v<T, std::span<const std::int64_t>>)
            return static_cast<int>(value.size());
        else return 1;
    }

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// "?, ?, ?" for an IN list of n values.
std::string placeholders(std::size_t count);

// BEGIN ... COMMIT. Leaving the scope without `commit` rolls back.
// Write transactions take the write lock at BEGIN: a deferred transaction that
// read first could not wait for a lock (SQLite refuses, to avoid a deadlock).
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();
    Result<void> rollback();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// A nested transaction inside an open one.
class Savepoint {
public:
    static Result<Savepoint> begin(Connection& conn);
    Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();

    Result<void> release();

private:
    explicit Savepoint(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Runs `body` in a transaction: commits on success; on failure rolls back and
// returns the failure (or the rollback's own failure, should that fail too).
template <class F>
auto in_transaction(Connection& conn, F&& body) -> decltype(body()) {
    auto tx = TRY(Transaction::begin(conn));
    auto result = body();
    if (!result) {
        TRY(tx.rollback());
        return result;
    }
    TRY(tx.commit());
    return result;
}

template <class F>
auto in_savepoint(Connection& conn, F&& body) -> decltype(body()) {
    auto sp = TRY(Savepoint::begin(conn));
    auto result = body();
    if (!result) return result;
    TRY(sp.release());
    return result;
}

template <class... A>
Result<std::int64_t> Connection::execute(std::string_view sql, const A&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    return stmt.run();
}

template <class T, class... A>
Result<std::optional<T>> Connection::query_value(std::string_view sql, const A&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(args...));
    if (!TRY(stmt.step())) return std::optional<T>{};
    return std::optional<T>{stmt.get<T>(0)};
}

}  // namespace sql
