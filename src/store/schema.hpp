#pragma once

// Column lists shared by the store's queries, in record field order: rows are
// mapped to records by position. The profile's and the proxy's come from
// their field lists.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "sql/db.hpp"

namespace store::schema {

// "proxy.id, proxy.uuid, ...": every field of the record as a column of `table`, in field order.
template <class R>
std::string columns_of(std::string_view table) {
    std::string columns;
    R{}.for_each_field([&](const char* column, const auto&) {
        if (!columns.empty()) columns += ", ";
        columns += table;
        columns += '.';
        columns += column;
    });
    return columns;
}

// A row selected with `columns_of`, mapped to the record's fields by position.
template <class R>
R read_row(const sql::Statement& row) {
    R record;
    int column = 0;
    record.for_each_field(
        [&](const char*, auto& field) { field = row.get<std::remove_cvref_t<decltype(field)>>(column++); });
    return record;
}

// "name, scheme, ..." or "name = ?, scheme = ?, ...": the columns a record writes, `each` after every one.
template <class R>
std::string column_list(std::string_view each) {
    std::string out;
    R{}.for_each_field([&](const char* column, const auto&) {
        if (!out.empty()) out += ", ";
        out += column;
        out += each;
    });
    return out;
}

template <class R>
std::size_t column_count() {
    std::size_t n = 0;
    R{}.for_each_field([&](const char*, const auto&) { ++n; });
    return n;
}

// Binds the record's columns to the parameters from `first` on; the next free parameter.
template <class R>
Result<int> bind_columns(sql::Statement& stmt, int first, const R& record) {
    Result<void> bound;
    record.for_each_field([&](const char*, const auto& value) {
        if (bound) bound = stmt.bind(first++, value);
    });
    TRY(std::move(bound));
    return first;
}

inline constexpr std::string_view STATUS_COLUMNS =
    "status.id, status.uuid, status.version, status.name, status.color, status.position, status.created_at, "
    "status.updated_at";

inline constexpr std::string_view TAG_COLUMNS =
    "tag.id, tag.uuid, tag.version, tag.name, tag.color, tag.created_at, tag.updated_at";

}  // namespace store::schema
