// The store's operations on the local analytics queue.

#include "sql/db.hpp"
#include "store/store.hpp"

namespace store {

Result<void> Store::insert_analytics_event(std::string_view session_id, std::string_view name,
                                           std::string_view props) const {
    auto conn = TRY(this->conn());
    TRY(conn.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES (?, ?, ?, ?)", session_id, name,
                     props, unix_now()));
    return {};
}

Result<std::vector<analytics::QueuedEvent>> Store::take_analytics_batch(std::int64_t limit) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare("SELECT id, session_id, name, props, ts FROM analytics_event ORDER BY id ASC LIMIT ?"));
    TRY(stmt.bind_all(limit));
    std::vector<analytics::QueuedEvent> out;
    while (TRY(stmt.step())) out.push_back({stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.int64(4)});
    return out;
}

Result<void> Store::delete_analytics_events(const std::vector<std::int64_t>& ids) const {
    if (ids.empty()) return {};
    auto conn = TRY(this->conn());
    TRY(conn.execute("DELETE FROM analytics_event WHERE id IN (" + sql::placeholders(ids.size()) + ")", ids));
    return {};
}

Result<void> Store::prune_analytics_events(std::int64_t max_rows) const {
    auto conn = TRY(this->conn());
    auto count = TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM analytics_event")).value_or(0);
    if (count <= max_rows) return {};
    auto cut = TRY(conn.query_value<std::int64_t>("SELECT id FROM analytics_event ORDER BY id DESC LIMIT 1 OFFSET ?",
                                                  max_rows));
    if (!cut) return {};
    TRY(conn.execute("DELETE FROM analytics_event WHERE id <= ?", *cut));
    return {};
}

}  // namespace store
