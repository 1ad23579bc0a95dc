#pragma once

// Profile records: the stored row, the input the user interface sends, and
// the insert and edit forms. The store's profile operations are declared with
// the Store; the two helpers below run inside a caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/result.hpp"
#include "catalogue/types.hpp"

namespace sql {
class Connection;
class Statement;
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
    static void fields(Self& record, F& field) {
        field("id", record.id);
        field("uuid", record.uuid);
        field("version", record.version);
        field("name", record.name);
        field("fingerprint_seed", record.fingerprint_seed);
        field("proxy_id", record.proxy_id);
        field("timezone", record.timezone);
        field("locale", record.locale);
        field("webrtc_mode", record.webrtc_mode);
        field("webrtc_ip", record.webrtc_ip);
        field("window_w", record.window_w);
        field("window_h", record.window_h);
        field("created_at", record.created_at);
        field("updated_at", record.updated_at);
        field("position", record.position);
        field("notes", record.notes);
        field("account_login", record.account_login);
        field("account_platform", record.account_platform);
        field("status_id", record.status_id);
        field("account_password", record.account_password);
        field("languages", record.languages);
        field("geo_timezone", record.geo_timezone);
        field("user_agent", record.user_agent);
        field("account_token", record.account_token);
        field("mcp_enabled", record.mcp_enabled);
    }
};

// The fields a user sets on a profile: the start of the input, and the columns a create and an edit write.
struct ProfileUserFields {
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

    bool operator==(const ProfileUserFields&) const = default;

    // The fields in the input's order, each with whether the input may leave it out.
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        using enum base::Presence;
        field("name", record.name, required);
        field("proxy_id", record.proxy_id, optional_key);
        field("timezone", record.timezone, optional_key);
        field("locale", record.locale, optional_key);
        field("webrtc_mode", record.webrtc_mode, defaulted);
        field("window_w", record.window_w, defaulted);
        field("window_h", record.window_h, defaulted);
        field("notes", record.notes, optional_key);
        field("account_login", record.account_login, optional_key);
        field("account_platform", record.account_platform, optional_key);
        field("status_id", record.status_id, optional_key);
        field("account_password", record.account_password, optional_key);
        field("account_token", record.account_token, defaulted);
        field("user_agent", record.user_agent, optional_key);
    }
};

// The fields sent on create, update and import, in the order of the array form.
struct ProfileInput : ProfileUserFields {
    // Absent: a fresh random seed on create; the stored seed on update.
    std::optional<std::int64_t> fingerprint_seed;
    // The full desired set of the profile's tags.
    std::vector<std::int64_t> tag_ids;

    bool operator==(const ProfileInput&) const = default;

    // The one list of the fields: the reader and the catalogue shape follow it.
    template <class F>
    void for_each_input_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_input_field(F&& f) {
        fields(*this, f);
    }

    // The object form (snake_case keys, a repeated key keeps its last value) or the array form.
    static Result<ProfileInput> from_json(const record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        ProfileUserFields::fields(record, field);
        field("fingerprint_seed", record.fingerprint_seed, base::Presence::optional_key);
        field("tag_ids", record.tag_ids, base::Presence::defaulted);
    }
};

// The columns that a create and a user edit write, in column order (absent
// values write NULL); a create adds the uuid and both times, an edit the time
// and the version.
struct ProfileColumns : ProfileUserFields {
    std::int64_t fingerprint_seed = 0;
    bool mcp_enabled = false;

    template <class F>
    void for_each_field(F&& f) const {
        auto column = [&f](const char* name, const auto& value, base::Presence) { f(name, value); };
        ProfileUserFields::fields(*this, column);
        f("fingerprint_seed", fingerprint_seed);
        f("mcp_enabled", mcp_enabled);
    }
};

// A row selected with every column of `Profile`. A cached exit IP or time
// zone out of its form reads as absent: it would reach the engine's command
// line and the list as it stands.
Profile read_row(const sql::Statement& row);

// Makes the profile's tag links exactly `tag_ids` (repeats count once), inside the caller's transaction.
Result<void> replace_tags(sql::Connection& conn, std::int64_t profile_id, const std::vector<std::int64_t>& tag_ids);

// Stamps the profiles as edited (version + 1, updated_at = now), inside the caller's transaction.
Result<void> bump_profiles(sql::Connection& conn, const std::vector<std::int64_t>& profile_ids);

}  // namespace store::profile
