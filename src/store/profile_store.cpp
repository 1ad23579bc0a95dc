// The store's operations on profile rows.

#include <algorithm>

#include "store/profile.hpp"
#include "store/record.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store {
namespace {

using profile::Profile;
using profile::ProfileInput;

constexpr std::int64_t SEED_MIN = 10000;
constexpr std::int64_t SEED_MAX = 99999;
constexpr std::int64_t MAX_COPIES = 100;

AppError profile_not_found(std::int64_t id) {
    return AppError::not_found("profile " + std::to_string(id) + " not found");
}

std::string select_profiles(std::string_view rest) {
    return "SELECT " + std::string(schema::PROFILE_COLUMNS) + " FROM profile " + std::string(rest);
}

Profile read_profile(const sql::Statement& s) {
    using OptText = std::optional<std::string>;
    using OptInt = std::optional<std::int64_t>;
    return Profile{
        s.int64(0),           s.text(1),             s.int64(2),           s.text(3),            s.int64(4),
        s.get<OptInt>(5),     s.get<OptText>(6),     s.get<OptText>(7),    s.text(8),            s.get<OptText>(9),
        s.int64(10),          s.int64(11),           s.int64(12),          s.int64(13),          s.int64(14),
        s.get<OptText>(15),   s.get<OptText>(16),    s.get<OptText>(17),   s.get<OptInt>(18),    s.get<OptText>(19),
        s.get<OptText>(20),   s.get<OptText>(21),    s.get<OptText>(22),   s.get<OptText>(23),   s.int64(24) != 0,
    };
}

// Every value from 10000 to 99999 equally likely: a 64-bit draw scaled by a
// 128-bit product, redrawing in the small band that would bias it.
std::int64_t random_seed() {
    constexpr unsigned __int128 span = SEED_MAX - SEED_MIN + 1;
    constexpr std::uint64_t reject_from = 5625ull << 51;
    while (true) {
        unsigned __int128 product = static_cast<unsigned __int128>(base::random_u64()) * span;
        if (static_cast<std::uint64_t>(product) >= reject_from) continue;
        return static_cast<std::int64_t>(product >> 64) + SEED_MIN;
    }
}

std::int64_t clamp_seed(std::int64_t seed) { return std::clamp(seed, SEED_MIN, SEED_MAX); }

using record::blank_to_absent;

struct Normalized {
    ProfileInput input;  // texts normalized, tag_ids moved out
    std::vector<std::int64_t> tag_ids;
};

Normalized normalize(ProfileInput in) {
    Normalized n{std::move(in), {}};
    auto& i = n.input;
    n.tag_ids = std::move(i.tag_ids);
    i.tag_ids.clear();
    i.name = std::string(base::trim(i.name));
    for (auto* field : {&i.timezone, &i.locale, &i.notes, &i.account_login, &i.account_platform, &i.account_password,
                        &i.account_token, &i.user_agent})
        *field = blank_to_absent(*field);
    if (i.fingerprint_seed) i.fingerprint_seed = clamp_seed(*i.fingerprint_seed);
    return n;
}

profile::NewProfile new_profile(const ProfileInput& i, std::int64_t now, std::string uuid = base::uuid_v7()) {
    return {std::move(uuid),
            i.name,
            i.fingerprint_seed ? *i.fingerprint_seed : random_seed(),
            i.proxy_id,
            i.timezone,
            i.locale,
            i.webrtc_mode,
            i.window_w,
            i.window_h,
            now,
            now,
            i.notes,
            i.account_login,
            i.account_platform,
            i.status_id,
            i.account_password,
            i.user_agent,
            i.account_token,
            i.account_token.has_value()};
}

Result<std::int64_t> insert_profile(sql::Connection& conn, const profile::NewProfile& p) {
    auto id = TRY(conn.query_value<std::int64_t>(
        "INSERT INTO profile (uuid, name, fingerprint_seed, proxy_id, timezone, locale, webrtc_mode, window_w, "
        "window_h, created_at, updated_at, notes, account_login, account_platform, status_id, account_password, "
        "user_agent, account_token, mcp_enabled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "RETURNING id",
        p.uuid, p.name, p.fingerprint_seed, p.proxy_id, p.timezone, p.locale, p.webrtc_mode, p.window_w, p.window_h,
        p.created_at, p.updated_at, p.notes, p.account_login, p.account_platform, p.status_id, p.account_password,
        p.user_agent, p.account_token, p.mcp_enabled));
    return id.value_or(0);
}

std::string copy_name(const std::string& name, std::int64_t m) {
    return m == 1 ? name + " copy" : name + " copy " + std::to_string(m);
}

// One UPDATE of a single row that counts as a user edit; NotFound when the row is missing.
template <class... A>
Result<void> edit_row(const Store& store, std::int64_t id, std::string_view assignments, const A&... values) {
    auto now = unix_now();
    auto conn = TRY(store.conn());
    auto changed = TRY(conn.execute("UPDATE profile SET " + std::string(assignments) +
                                        ", version = version + 1, updated_at = ? WHERE id = ?",
                                    values..., now, id));
    if (changed == 0) return fail(profile_not_found(id));
    return {};
}

// One UPDATE of a launch cache: neither an edit nor an error for a missing row.
Result<void> set_cache(const Store& store, std::int64_t id, std::string_view column, std::string_view value) {
    auto conn = TRY(store.conn());
    TRY(conn.execute("UPDATE profile SET " + std::string(column) + " = ? WHERE id = ?", value, id));
    return {};
}

}  // namespace

Result<void> Store::for_each_profile(const std::function<void(std::size_t total)>& begin,
                                     const std::function<void(Profile&&)>& row) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(select_profiles("ORDER BY profile.position ASC, profile.id DESC")));
    begin(static_cast<std::size_t>(TRY(conn.query_value<std::int64_t>("SELECT COUNT(*) FROM profile")).value_or(0)));
    while (TRY(stmt.step())) row(read_profile(stmt));
    return {};
}

Result<std::vector<Profile>> Store::list() const {
    std::vector<Profile> out;
    // One allocation for the whole list: growing a large vector step by step costs more than the query.
    TRY(for_each_profile([&](std::size_t total) { out.reserve(total); },
                         [&](Profile&& p) { out.push_back(std::move(p)); }));
    return out;
}

Result<Profile> Store::get(std::int64_t id) const {
    auto conn = TRY(this->conn());
    auto stmt = TRY(conn.prepare(select_profiles("WHERE profile.id = ? LIMIT 1")));
    TRY(stmt.bind_all(id));
    if (!TRY(stmt.step())) return fail(profile_not_found(id));
    return read_profile(stmt);
}

Result<Profile> Store::create(ProfileInput input) const {
    auto [in, tag_ids] = normalize(std::move(input));
    auto now = unix_now();
    auto row = new_profile(in, now);
    auto conn = TRY(this->conn());
    auto id = TRY(sql::in_transaction(conn, [&]() -> Result<std::int64_t> {
        auto id = TRY(insert_profile(conn, row));
        TRY(conn.execute("UPDATE profile SET position = position + 1 WHERE id != ?", id));
        TRY(profile::replace_tags(conn, id, tag_ids));
        return id;
    }));
    return get(id);
}

Result<std::vector<std::int64_t>> Store::create_many(const std::vector<ProfileInput>& inputs) const {
    std::vector<std::string> uuids;
    uuids.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) uuids.push_back(base::uuid_v7());
    return create_many(inputs, uuids);
}

Result<std::map<std::string, std::int64_t>> Store::ids_of_uuids(const std::vector<std::string>& uuids) const {
    std::map<std::string, std::int64_t> ids;
    if (uuids.empty()) return ids;
    auto conn = TRY(this->conn());
    auto find = TRY(conn.prepare("SELECT id FROM profile WHERE uuid = ?"));
    for (const auto& uuid : uuids) {
        find.reset();
        TRY(find.bind_all(uuid));
        if (TRY(find.step())) ids.emplace(uuid, find.int64(0));
    }
    return ids;
}

Result<std::vector<std::int64_t>> Store::create_many(const std::vector<ProfileInput>& inputs,
                                                     const std::vector<std::string>& uuids) const {
    if (inputs.size() != uuids.size()) return fail("create_many: one UUID per profile");
    if (inputs.empty()) return std::vector<std::int64_t>{};
    auto now = unix_now();
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<std::vector<std::int64_t>> {
        TRY(conn.execute("UPDATE profile SET position = position + ?", static_cast<std::int64_t>(inputs.size())));
        auto place = TRY(conn.prepare("UPDATE profile SET position = ? WHERE id = ?"));
        std::vector<std::int64_t> ids;
        ids.reserve(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            auto [in, tag_ids] = normalize(inputs[i]);
            auto id = TRY(insert_profile(conn, new_profile(in, now, uuids[i])));
            place.reset();
            TRY(place.bind_all(static_cast<std::int64_t>(i), id));
            TRY(place.run());
            TRY(profile::replace_tags(conn, id, tag_ids));
            ids.push_back(id);
        }
        return ids;
    });
}

Result<std::vector<Profile>> Store::clone_profile(std::int64_t id, std::int64_t count) const {
    auto source = TRY(get(id));
    std::vector<std::int64_t> tag_ids;
    for (const auto& link : TRY(list_profile_tags()))
        if (link.profile_id == source.id) tag_ids.push_back(link.tag_id);
    count = std::clamp<std::int64_t>(count, 1, MAX_COPIES);

    std::vector<Profile> copies;
    for (std::int64_t m = 1; m <= count; ++m) {
        ProfileInput in;
        in.name = copy_name(source.name, m);
        in.proxy_id = source.proxy_id;
        in.status_id = source.status_id;
        in.webrtc_mode = source.webrtc_mode;
        in.timezone = source.timezone;
        in.locale = source.locale;
        in.notes = source.notes;
        in.account_login = source.account_login;
        in.account_platform = source.account_platform;
        in.account_password = source.account_password;
        in.account_token = source.account_token;
        in.user_agent = source.user_agent;
        in.window_w = source.window_w;
        in.window_h = source.window_h;
        in.tag_ids = tag_ids;
        copies.push_back(TRY(create(std::move(in))));
    }
    return copies;
}

Result<void> Store::reorder(const std::vector<std::int64_t>& ids) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        auto stmt = TRY(conn.prepare("UPDATE profile SET position = ? WHERE id = ?"));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            stmt.reset();
            TRY(stmt.bind_all(static_cast<std::int64_t>(i), ids[i]));
            TRY(stmt.run());
        }
        return {};
    });
}

Result<Profile> Store::update(std::int64_t id, ProfileInput input) const {
    auto current = TRY(get(id));
    auto [in, tag_ids] = normalize(std::move(input));
    bool mcp_enabled = !in.account_token ? false : !current.account_token ? true : current.mcp_enabled;
    profile::ProfileChanges c{in.name,
                              in.fingerprint_seed.value_or(current.fingerprint_seed),
                              in.proxy_id,
                              in.timezone,
                              in.locale,
                              in.webrtc_mode,
                              in.window_w,
                              in.window_h,
                              unix_now(),
                              in.notes,
                              in.account_login,
                              in.account_platform,
                              in.status_id,
                              in.account_password,
                              in.user_agent,
                              in.account_token,
                              mcp_enabled};
    auto conn = TRY(this->conn());
    auto changed = TRY(sql::in_transaction(conn, [&]() -> Result<std::int64_t> {
        auto n = TRY(conn.execute(
            "UPDATE profile SET name = ?, fingerprint_seed = ?, proxy_id = ?, timezone = ?, locale = ?, "
            "webrtc_mode = ?, window_w = ?, window_h = ?, updated_at = ?, notes = ?, account_login = ?, "
            "account_platform = ?, status_id = ?, account_password = ?, user_agent = ?, account_token = ?, "
            "mcp_enabled = ?, version = version + 1 WHERE id = ?",
            c.name, c.fingerprint_seed, c.proxy_id, c.timezone, c.locale, c.webrtc_mode, c.window_w, c.window_h,
            c.updated_at, c.notes, c.account_login, c.account_platform, c.status_id, c.account_password, c.user_agent,
            c.account_token, c.mcp_enabled, id));
        if (n > 0) TRY(profile::replace_tags(conn, id, tag_ids));
        return n;
    }));
    if (changed == 0) return fail(profile_not_found(id));
    return get(id);
}

Result<void> Store::delete_profile(std::int64_t id) const {
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("DELETE FROM profile_tag WHERE profile_id = ?", id));
        TRY(conn.execute("DELETE FROM profile WHERE id = ?", id));
        return {};
    });
}

Result<void> Store::add_tags(const std::vector<std::int64_t>& profile_ids, const std::vector<std::int64_t>& tag_ids) const {
    if (profile_ids.empty() || tag_ids.empty()) return {};
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(sql::in_savepoint(conn, [&]() -> Result<void> {
            auto stmt = TRY(conn.prepare("INSERT OR IGNORE INTO profile_tag (profile_id, tag_id) VALUES (?, ?)"));
            for (auto profile_id : profile_ids)
                for (auto tag_id : tag_ids) {
                    stmt.reset();
                    TRY(stmt.bind_all(profile_id, tag_id));
                    TRY(stmt.run());
                }
            return {};
        }));
        return profile::bump_profiles(conn, profile_ids);
    });
}

Result<void> Store::remove_tags(const std::vector<std::int64_t>& profile_ids,
                                const std::vector<std::int64_t>& tag_ids) const {
    if (profile_ids.empty() || tag_ids.empty()) return {};
    auto conn = TRY(this->conn());
    return sql::in_transaction(conn, [&]() -> Result<void> {
        TRY(conn.execute("DELETE FROM profile_tag WHERE profile_id IN (" + sql::placeholders(profile_ids.size()) +
                             ") AND tag_id IN (" + sql::placeholders(tag_ids.size()) + ")",
                         profile_ids, tag_ids));
        return profile::bump_profiles(conn, profile_ids);
    });
}

Result<void> Store::set_status(const std::vector<std::int64_t>& profile_ids, std::optional<std::int64_t> status_id) const {
    if (profile_ids.empty()) return {};
    auto conn = TRY(this->conn());
    TRY(conn.execute("UPDATE profile SET status_id = ?, version = version + 1, updated_at = ? WHERE id IN (" +
                         sql::placeholders(profile_ids.size()) + ")",
                     status_id, unix_now(), profile_ids));
    return {};
}

Result<void> Store::set_proxy(std::int64_t id, std::optional<std::int64_t> proxy_id) const {
    return edit_row(*this, id, "proxy_id = ?", proxy_id);
}

Result<void> Store::set_account_token(std::int64_t id, std::string_view token) const {
    return edit_row(*this, id, "account_token = ?, mcp_enabled = 1", token);
}

Result<void> Store::set_mcp_enabled(std::int64_t id, bool enabled) const {
    return edit_row(*this, id, "mcp_enabled = ?", enabled);
}

Result<void> Store::set_notes(std::int64_t id, std::optional<std::string> notes) const {
    return edit_row(*this, id, "notes = ?", blank_to_absent(notes));
}

Result<void> Store::set_webrtc_ip(std::int64_t id, std::string_view ip) const {
    return set_cache(*this, id, "webrtc_ip", ip);
}

Result<void> Store::set_languages(std::int64_t id, std::string_view languages) const {
    return set_cache(*this, id, "languages", languages);
}

Result<void> Store::set_geo_timezone(std::int64_t id, std::string_view timezone) const {
    return set_cache(*this, id, "geo_timezone", timezone);
}

}  // namespace store
