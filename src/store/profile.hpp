#pragma once

// Profile records. The store's profile operations are declared with the Store.

#include <cstdint>
#include <optional>
#include <string>

namespace store::profile {

// One stored profile, fields in declaration order (also the JSON key order and the column order).
struct Profile {
    std::int64_t id = 0;
    std::string uuid;
    std::int64_t version = 1;
    std::string name;
    std::int64_t fingerprint_seed = 0;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> timezone;
    std::optional<std::string> locale;
    std::string webrtc_mode = "real";
    std::optional<std::string> webrtc_ip;
    std::int64_t window_w = 1280;
    std::int64_t window_h = 800;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t position = 0;
    std::optional<std::string> notes;
    std::optional<std::string> account_login;
    std::optional<std::string> account_platform;
    std::optional<std::int64_t> status_id;
    std::optional<std::string> account_password;
    std::optional<std::string> languages;
    std::optional<std::string> geo_timezone;
    std::optional<std::string> user_agent;
    std::optional<std::string> account_token;
    bool mcp_enabled = false;

    bool operator==(const Profile&) const = default;
};

}  // namespace store::profile
