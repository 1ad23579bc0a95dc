/*
 * Wraps SQLite handles in owning objects and turns failed calls into errors carrying the
 * connection's message. A connection prepares statements, which are bound, stepped and then read
 * by column. The transaction and savepoint guards work through scripts on a borrowed connection,
 * which must stay in place while they live. Their pointer doubles as the mark of unfinished work:
 * finishing clears it, so the destructor undoes only what was left open.
 */
#include "sql/db.hpp"

#include <sqlite3.h>


namespace sql {
namespace {

// The message belongs to the connection and changes with later calls on it, so it must be fetched
// right after the failure.
AppError db_error(sqlite3* db) { return AppError::db(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        auto error = db ? db_error(db) : AppError::db(sqlite3_errstr(rc));
        // A failed open usually still yields a handle that has to be closed, and the error text is
        // taken first because it lives in that handle.
        sqlite3_close(db);
        return fail(std::move(error));
    }
    // From here on calls may return detailed codes, such as a specific kind of busy, so comparing
    // with a basic code needs its low byte.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::~Connection() {
    // This form of close waits for statements not yet finalized, so the order in which the objects
    // are destroyed does not leak the handle.
    if (db_) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// Has to run before the first access to the database's content. SQLCipher does not test the key
// here: a wrong one shows up at the first read.
Result<void> Connection::key(std::string_view key) {
    if (sqlite3_key_v2(db_, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK) return fail(db_error(db_));
    return {};
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

Result<void> Connection::exec_script(std::string_view sql) {
    // `sqlite3_exec` needs a terminated string, which a view does not promise.
    std::string text(sql);
    char* message = nullptr;
    // Execution stops at the first failing statement and the effects of earlier ones remain,
    // unless a surrounding transaction undoes them.
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        auto error = AppError::db(message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled; the null last argument discards where the
    // rest begins.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        return fail(db_error(db_));
    return Statement(stmt, db_);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }


Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

AppError Statement::error() const { return db_error(db_); }

Result<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
    // `SQLITE_TRANSIENT` makes SQLite copy the text at once, so the view may die before the
    // statement runs.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> Statement::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind(int index, std::span<const std::int64_t> values) {
    // Three values from index 3 fill parameters 3, 4 and 5; an empty list binds nothing.
    for (std::size_t i = 0; i < values.size(); ++i) TRY(bind(index + static_cast<int>(i), values[i]));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error());
}

Result<std::int64_t> Statement::run() {
    // Rows the statement produces are discarded.
    while (TRY(step())) {
    }
    // The count is that of the connection's latest INSERT, UPDATE or DELETE; a SELECT leaves the
    // earlier number standing.
    return sqlite3_changes64(db_);
}

// The code returned here repeats a failure the last `step` already reported, so it is ignored.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::f64(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
    // The text must be requested before its length, since this call may convert the value and the
    // length then refers to the converted form. NULL reads as an empty string; `is_null` tells
    // them apart.
    auto chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!chars) return {};
    return std::string(chars, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

Result<Transaction> Transaction::begin(Connection& conn) {
    // SQLite refuses BEGIN inside an open transaction; nested work takes a `Savepoint`.
    TRY(conn.exec_script("BEGIN IMMEDIATE"));
    return Transaction(&conn);
}

Transaction::~Transaction() {
    if (conn_) (void)conn_->exec_script("ROLLBACK");
}

Result<void> Transaction::commit() {
    // The guard is spent before COMMIT runs, whatever its outcome, so `commit` or `rollback` may
    // be called once in total.
    auto conn = std::exchange(conn_, nullptr);
    if (auto committed = conn->exec_script("COMMIT"); !committed) {
        // A failed COMMIT may leave the transaction open; it must not outlive the guard.
        if (!sqlite3_get_autocommit(conn->handle())) (void)conn->exec_script("ROLLBACK");
        return committed;
    }
    return {};
}

Result<void> Transaction::rollback() {
    auto conn = std::exchange(conn_, nullptr);
    // An error that already ended the transaction leaves nothing to roll back.
    if (sqlite3_get_autocommit(conn->handle())) return {};
    return conn->exec_script("ROLLBACK");
}

Result<Savepoint> Savepoint::begin(Connection& conn) {
    // One fixed name is enough for any depth, as SQLite resolves it to the innermost savepoint.
    TRY(conn.exec_script("SAVEPOINT nested"));
    return Savepoint(&conn);
}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE must follow to
    // remove it. The outer transaction goes on.
    if (conn_) (void)conn_->exec_script("ROLLBACK TO nested; RELEASE nested");
}

Result<void> Savepoint::release() {
    auto conn = std::exchange(conn_, nullptr);
    // Released changes join the outer transaction and are still lost if that one rolls back.
    return conn->exec_script("RELEASE nested");
}

}  // namespace sql
