#pragma once

// Column lists shared by the store's queries, in record field order: rows are
// mapped to records by position. The profile's comes from its field list.

#include <string_view>

namespace store::schema {

inline constexpr std::string_view PROXY_COLUMNS =
    "proxy.id, proxy.uuid, proxy.version, proxy.name, proxy.scheme, proxy.host, proxy.port, proxy.username, "
    "proxy.password, proxy.rotate_url, proxy.position, proxy.created_at, proxy.updated_at, proxy.country, "
    "proxy.last_check_result, proxy.last_check_at";

inline constexpr std::string_view STATUS_COLUMNS =
    "status.id, status.uuid, status.version, status.name, status.color, status.position, status.created_at, "
    "status.updated_at";

inline constexpr std::string_view TAG_COLUMNS =
    "tag.id, tag.uuid, tag.version, tag.name, tag.color, tag.created_at, tag.updated_at";

}  // namespace store::schema
