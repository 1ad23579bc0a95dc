// The store's operations on the proxy library.

#include "base/masking.hpp"
#include "store/proxy.hpp"
#include "store/record.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "sql/db.hpp"

namespace store {
namespace {

using proxy::Proxy;
using proxy::ProxyInput;

AppError proxy_not_found(std::int64_t id) { return AppError::not_found("proxy " + std::to_string(id) + " not found"); }

// "SELECT proxy.id, proxy.uuid, ... FROM proxy " and `rest`: every column, in field order.
std::string select_proxies(std::string_view rest) {
    // Built on the first call and reused. The column order matters, because the row reader follows
    // the same field list.
    static const std::string select = "SELECT " + schema::columns_of<Proxy>("proxy") + " FROM proxy ";
    return select + std::string(rest);
}

// A check stored before its texts were masked is masked as it is read; one
// stored since reads as it was written.
Proxy read_proxy(const sql::Statement& stmt) {
    auto row = schema::read_row<Proxy>(stmt);
    // A proxy not yet checked has no result to mask. The secrets are taken from the row's own
    // credentials, and only the returned object changes; the stored text is not rewritten.
    if (row.last_check_result) {
        const auto secret = base::credentials_of(row.username, row.password);
        row.last_check_result = base::without_secrets_in_json(*row.last_check_result, std::span(&secret, 1));
    }
    return row;
}

// Shared by the single lookup and by the loops that prepare it once and run it for many ids.
std::string select_by_id() { return select_proxies("WHERE proxy.id = ? LIMIT 1"); }

// Works on the caller's connection, so `create_proxy` and `update_proxy` read back through the one
// they wrote with.
Result<Proxy> proxy_by_id(sql::Connection& conn, std::int64_t id) {
    auto stmt = TRY(conn.prepare(select_by_id()));
    TRY(stmt.bind_all(id));
    if (!TRY(stmt.step())) return fail(proxy_not_found(id));
    return read_proxy(stmt);
}

}  // namespace

// Calls `begin` once with the row count before any row, then streams the proxies by position, with
// the higher id first among equals. An error midway can follow rows already handed over.
Result<void> Store::for_each_proxy(const std::function<void(std::size_t total)>& begin,
                                   const std::function<void(Proxy&&)>& row) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(select_proxies("ORDER BY proxy.position ASC, proxy.id DESC")));
    begin(static_cast<std::size_t>(TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM proxy")).value_or(0)));
    while (TRY(stmt.step())) row(read_proxy(stmt));
    return {};
}

Result<std::vector<Proxy>> Store::list_proxies() const {
    std::vector<Proxy> out;
    // The total only reserves memory; the list holds as many proxies as were read.
    TRY(for_each_proxy([&](std::size_t total) { out.reserve(total); }, [&](Proxy&& p) { out.push_back(std::move(p)); }));
    return out;
}

Result<Proxy> Store::get_proxy(std::int64_t id) const {
    auto conn = TRY(this->conn());
    return proxy_by_id(conn, id);
}

// Ids without a row are left out of the map, with no error, so the caller must check for each one.
// An id given twice yields a single entry.
Result<std::map<std::int64_t, Proxy>> Store::proxies_by_id(const std::vector<std::int64_t>& ids) const {
    std::map<std::int64_t, Proxy> out;
    if (ids.empty()) return out;
    auto conn = TRY(this->conn());
    auto find = TRY(conn.prepare(select_by_id()));
    for (auto id : ids) {
        // The same statement runs for each id, and it must be reset before it takes the next one.
        find.reset();
        TRY(find.bind_all(id));
        if (TRY(find.step())) out.emplace(id, read_proxy(find));
    }
    return out;
}

// Creates the proxy or reuses the row with the same connection. The row is read back after the
// transaction, so the result can carry an older name than the input.
Result<Proxy> Store::create_proxy(ProxyInput input) const {
    auto conn = TRY(this->conn());
    auto id = TRY(sql::in_transaction(conn, [&] { return proxy::create_or_get_proxy(conn, std::move(input)); }));
    return proxy_by_id(conn, id);
}

// Returns one proxy per input, in input order; two inputs with the same connection give the same
// proxy twice.
Result<std::vector<Proxy>> Store::create_proxies(const std::vector<ProxyInput>& inputs) const {
    if (inputs.empty()) return std::vector<Proxy>{};
    auto conn = TRY(this->conn());
    auto ids = TRY(sql::in_transaction(conn, [&] { return proxy::create_or_get_proxies(conn, inputs); }));
    std::vector<Proxy> out;
    out.reserve(ids.size());
    auto find = TRY(conn.prepare(select_by_id()));
    for (auto id : ids) {
        find.reset();
        TRY(find.bind_all(id));
        // Unlike `proxies_by_id`, a missing row is an error here, because leaving it out would
        // break the match between results and inputs.
        if (!TRY(find.step())) return fail(proxy_not_found(id));
        out.push_back(read_proxy(find));
    }
    return out;
}

// Writes all the input's columns, so an optional value that is absent clears the stored one.
// Position and the last check are not touched.
Result<Proxy> Store::update_proxy(std::int64_t id, ProxyInput input) const {
    static const std::string statement = "UPDATE proxy SET " + schema::column_list<ProxyInput>(" = ?") +
                                         ", updated_at = ?, version = version + 1 WHERE id = ?";
    auto row = proxy::normalized(std::move(input));
    auto now = unix_now();
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(statement));
    // The eight columns take parameters 1 to 8, so the time goes to 9 and the id to 10.
    auto next = TRY(schema::bind_columns(stmt, 1, row));
    TRY(stmt.bind(next, now));
    TRY(stmt.bind(next + 1, id));
    // The id matched no row, so nothing was written.
    if (TRY(stmt.run()) == 0) return fail(proxy_not_found(id));
    return proxy_by_id(conn, id);
}

// Stores the text as it is given, together with its time. It is a cache, not an edit: the version
// stays, and a proxy deleted in the meantime is no error.
Result<void> Store::set_proxy_check(std::int64_t id, std::string_view result_json, std::int64_t at) const {
    auto conn = TRY(this->conn());
    TRY(conn.execute("UPDATE proxy SET last_check_result = ?, last_check_at = ? WHERE id = ?", result_json, at, id));
    return {};
}

Result<void> Store::delete_proxy(std::int64_t id) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        // Profiles are detached before the proxy goes, in the same transaction, so none is left
        // naming a deleted one. Each detached profile counts as edited and gets a new version.
        TRY(conn.execute("UPDATE profile SET proxy_id = NULL, version = version + 1, updated_at = ? WHERE proxy_id = ?",
                         unix_now(), id));
        TRY(conn.execute("DELETE FROM proxy WHERE id = ?", id));
        return {};
    });
}

// Pairs of proxy id and number of profiles using it. A proxy in use by none has no pair, so a
// missing id means zero, and the order of the pairs is not fixed.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> Store::proxy_usage_counts() const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare("SELECT proxy_id, COUNT(*) FROM profile WHERE proxy_id IS NOT NULL GROUP BY proxy_id"));
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    while (TRY(stmt.step())) out.emplace_back(stmt.int64(0), stmt.int64(1));
    return out;
}

}  // namespace store
