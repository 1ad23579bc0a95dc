// The store's operations on tags, workflow statuses and the profile-tag links.

#include "sql/db.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store {
namespace {

using namespace std::string_literals;

tag::Status read_status(const sql::Statement& row) {
    return {row.int64(0), row.text(1),  row.int64(2), row.text(3),
            row.text(4),  row.int64(5), row.int64(6), row.int64(7)};
}

tag::Tag read_tag(const sql::Statement& row) {
    return {row.int64(0), row.text(1), row.int64(2), row.text(3), row.text(4), row.int64(5), row.int64(6)};
}

AppError tag_not_found(std::int64_t id) { return AppError::not_found("tag " + std::to_string(id) + " not found"); }

Result<tag::Tag> get_tag(sql::Connection& conn, std::int64_t id) {
    auto stmt = TRY(conn.prepare("SELECT "s + std::string(schema::TAG_COLUMNS) + " FROM tag WHERE tag.id = ? LIMIT ?"));
    TRY(stmt.bind_all(id, std::int64_t{1}));
    if (!TRY(stmt.step())) return fail(tag_not_found(id));
    return read_tag(stmt);
}

}  // namespace

Result<std::vector<tag::Status>> Store::list_statuses() const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare("SELECT "s + std::string(schema::STATUS_COLUMNS) +
                                 " FROM status ORDER BY status.position ASC, status.id ASC"));
    std::vector<tag::Status> out;
    while (TRY(stmt.step())) out.push_back(read_status(stmt));
    return out;
}

Result<std::vector<tag::Tag>> Store::list_tags() const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare("SELECT "s + std::string(schema::TAG_COLUMNS) + " FROM tag ORDER BY tag.name ASC"));
    std::vector<tag::Tag> out;
    while (TRY(stmt.step())) out.push_back(read_tag(stmt));
    return out;
}

Result<tag::Tag> Store::create_tag(std::string_view name, std::string_view color) const {
    auto now = unix_now();
    tag::NewTag row{base::uuid_v7(), std::string(base::trim(name)), std::string(base::trim(color)), now, now};
    auto conn = TRY(this->conn());
    auto id = TRY(conn.query_value<std::int64_t>(
        "INSERT INTO tag (uuid, name, color, created_at, updated_at) VALUES (?, ?, ?, ?, ?) RETURNING id", row.uuid,
        row.name, row.color, row.created_at, row.updated_at));
    return get_tag(conn, id.value_or(0));
}

Result<tag::Tag> Store::update_tag(std::int64_t id, std::string_view name, std::string_view color) const {
    std::string trimmed_name(base::trim(name));
    std::string trimmed_color(base::trim(color));
    auto now = unix_now();
    auto conn = TRY(this->conn());
    auto changed = TRY(conn.execute("UPDATE tag SET name = ?, color = ?, updated_at = ?, version = version + ? WHERE id = ?",
                                    trimmed_name, trimmed_color, now, std::int64_t{1}, id));
    if (changed == 0) return fail(tag_not_found(id));
    return get_tag(conn, id);
}

Result<void> Store::delete_tag(std::int64_t id) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("DELETE FROM profile_tag WHERE tag_id = ?", id));
        TRY(conn.execute("DELETE FROM tag WHERE id = ?", id));
        return {};
    });
}

Result<std::vector<tag::ProfileTagLink>> Store::list_profile_tags() const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare("SELECT profile_tag.profile_id, profile_tag.tag_id FROM profile_tag"));
    std::vector<tag::ProfileTagLink> out;
    while (TRY(stmt.step())) out.push_back({stmt.int64(0), stmt.int64(1)});
    return out;
}

}  // namespace store
