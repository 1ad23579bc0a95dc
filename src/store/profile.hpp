#pragma once

// Profile records: the stored row, the input the user interface sends, and
// the insert and edit forms. The store's profile operations are declared with
// the Store; the two helpers below run inside a caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "catalogue/types.hpp"

namespace sql {
class Connection;
}
namespace store::record {
class Source;
}

namespace store::profile {

// "real": WebRTC unblocked with a coherent public IP; any other text leaves it blocked.
std::string default_webrtc_mode();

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

    // The one list of the fields: the JSON forms, the catalogue shape and the
    // store's column list and row reader follow it.
    template <class F>
    void for_each_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_field(F&& f) {
        fields(*this, f);
    }

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& p, F& f) {
        f("id", p.id);
        f("uuid", p.uuid);
        f("version", p.version);
        f("name", p.name);
        f("fingerprint_seed", p.fingerprint_seed);
        f("proxy_id", p.proxy_id);
        f("timezone", p.timezone);
        f("locale", p.locale);
        f("webrtc_mode", p.webrtc_mode);
        f("webrtc_ip", p.webrtc_ip);
        f("window_w", p.window_w);
        f("window_h", p.window_h);
        f("created_at", p.created_at);
        f("updated_at", p.updated_at);
        f("position", p.position);
        f("notes", p.notes);
        f("account_login", p.account_login);
        f("account_platform", p.account_platform);
        f("status_id", p.status_id);
        f("account_password", p.account_password);
        f("languages", p.languages);
        f("geo_timezone", p.geo_timezone);
        f("user_agent", p.user_agent);
        f("account_token", p.account_token);
        f("mcp_enabled", p.mcp_enabled);
    }
};

// The fields sent on create, update and import, in the order of the array form.
struct ProfileInput {
    std::string name;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> timezone;
    std::optional<std::string> locale;
    std::string webrtc_mode = default_webrtc_mode();
    std::int64_t window_w = 1280;
    std::int64_t window_h = 800;
    std::optional<std::string> notes;
    std::optional<std::string> account_login;
    std::optional<std::string> account_platform;
    std::optional<std::int64_t> status_id;
    std::optional<std::string> account_password;
    std::optional<std::string> account_token;
    std::optional<std::string> user_agent;
    // Absent: a fresh random seed on create; the stored seed on update.
    std::optional<std::int64_t> fingerprint_seed;
    // The full desired set of the profile's tags.
    std::vector<std::int64_t> tag_ids;

    bool operator==(const ProfileInput&) const = default;

    // The object form (snake_case keys, a repeated key keeps its last value) or the array form.
    static Result<ProfileInput> from_json(const record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// The columns that a create and a user edit write, in column order (absent
// values write NULL); a create adds the uuid and both times, an edit the time
// and the version.
struct ProfileColumns {
    std::string name;
    std::int64_t fingerprint_seed = 0;
    std::optional<std::int64_t> proxy_id;
    std::optional<std::string> timezone;
    std::optional<std::string> locale;
    std::string webrtc_mode;
    std::int64_t window_w = 1280;
    std::int64_t window_h = 800;
    std::optional<std::string> notes;
    std::optional<std::string> account_login;
    std::optional<std::string> account_platform;
    std::optional<std::int64_t> status_id;
    std::optional<std::string> account_password;
    std::optional<std::string> user_agent;
    std::optional<std::string> account_token;
    bool mcp_enabled = false;

    template <class F>
    void for_each_field(F&& f) const {
        f("name", name);
        f("fingerprint_seed", fingerprint_seed);
        f("proxy_id", proxy_id);
        f("timezone", timezone);
        f("locale", locale);
        f("webrtc_mode", webrtc_mode);
        f("window_w", window_w);
        f("window_h", window_h);
        f("notes", notes);
        f("account_login", account_login);
        f("account_platform", account_platform);
        f("status_id", status_id);
        f("account_password", account_password);
        f("user_agent", user_agent);
        f("account_token", account_token);
        f("mcp_enabled", mcp_enabled);
    }
};

// Makes the profile's tag links exactly `tag_ids` (repeats count once), inside the caller's transaction.
Result<void> replace_tags(sql::Connection& conn, std::int64_t profile_id, const std::vector<std::int64_t>& tag_ids);

// Stamps the profiles as edited (version + 1, updated_at = now), inside the caller's transaction.
Result<void> bump_profiles(sql::Connection& conn, const std::vector<std::int64_t>& profile_ids);

}  // namespace store::profile
