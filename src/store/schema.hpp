#pragma once

// Table and column names shared by the store's queries. Column lists are in
// record field order: rows are mapped to records by position.

#include <string_view>

namespace store::schema {

inline constexpr std::string_view PROFILE_COLUMNS =
    "profile.id, profile.uuid, profile.version, profile.name, profile.fingerprint_seed, profile.proxy_id, "
    "profile.timezone, profile.locale, profile.webrtc_mode, profile.webrtc_ip, profile.window_w, profile.window_h, "
    "profile.created_at, profile.updated_at, profile.position, profile.notes, profile.account_login, "
    "profile.account_platform, profile.status_id, profile.account_password, profile.languages, "
    "profile.geo_timezone, profile.user_agent, profile.account_token, profile.mcp_enabled";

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
