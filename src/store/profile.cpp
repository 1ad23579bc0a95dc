#include "store/profile.hpp"

#include <set>

#include "base/geo_forms.hpp"
#include "catalogue/record.hpp"
#include "catalogue/types.hpp"
#include "sql/db.hpp"
#include "store/record.hpp"
#include "store/schema.hpp"
#include "store/store.hpp"

namespace store::profile {
namespace {

constexpr std::string_view MODULE = "radivedodere_roz::store::profile";

}  // namespace

std::string default_webrtc_mode() { return "real"; }

Result<ProfileInput> ProfileInput::from_json(const record::Source& source) {
    return record::read<ProfileInput>(source, {"ProfileInput", false});
}

catalogue::TypeExpr Profile::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::record_reference<Profile>(
        types, MODULE, "Profile", "",
        {
            {.name = "uuid",
             .doc = doc({"Stable global id (UUIDv7) used for cloud sync; the local `id` is the",
                         "in-app key."})},
            {.name = "version", .doc = doc({"Bumps on every edit — last-write-wins reconciliation across devices."})},
            {.name = "fingerprint_seed",
             .doc = doc({"Persistent engine fingerprint seed (10000..=99999). Stable across",
                         "runs so the masked fingerprint doesn't change between launches."})},
            {.name = "proxy_id",
             .doc = doc({"The library proxy this profile uses (FK → proxy.id), or `None` for a",
                         "direct connection. Resolved to a `ProxyConfig` at launch (see",
                         "`commands::profile_start` / `supervisor::start`). A shared reference:",
                         "editing the proxy affects every profile pointing at it."})},
            {.name = "webrtc_mode",
             .doc = doc({"WebRTC behaviour: `real` (unblock + report a coherent public IP) or",
                         "`disabled` (leave WebRTC blocked). Defaults to `real`."})},
            {.name = "webrtc_ip",
             .doc = doc({"Last resolved exit IP, cached as a launch-time fallback for the WebRTC",
                         "`real` mode when a fresh lookup fails. Not a user-edited field."})},
            {.name = "position",
             .doc = doc({"Manual display order (lower sorts first). Maintained by `create` (new rows",
                         "go on top) and `reorder` (drag-and-drop). Not a user-edited field, so it",
                         "does **not** bump `version`."})},
            {.name = "notes", .doc = doc({"Free-text note (what the profile is for, reminders, etc.)."})},
            {.name = "account_login",
             .doc = doc({"Account this profile drives (login / handle) and its platform — metadata",
                         "for organizing at scale; not used by the engine."})},
            {.name = "status_id",
             .doc = doc({"User-defined workflow status (FK → status.id), independent of the live",
                         "lifecycle state of the browser process."})},
            {.name = "account_password",
             .doc = doc({"Account password paired with `account_login` — metadata only (e.g. from a",
                         "bulk-imported combo file); not used by the engine."})},
            {.name = "languages",
             .doc = doc({"Cached `navigator.languages` list (comma-joined, e.g. \"uk-UA,uk,en-US,en\"),",
                         "resolved at launch from the proxy's exit country (or the explicit",
                         "`locale`). A launch-time fallback when a fresh geo lookup fails — like",
                         "`webrtc_ip`, not a user-edited field."})},
            {.name = "geo_timezone",
             .doc = doc({"Cached IANA timezone (e.g. \"Europe/Kyiv\") resolved at launch from the",
                         "proxy's exit IP, used when no explicit `timezone` is set. A launch-time",
                         "fallback when a fresh geo lookup fails — like `webrtc_ip`/`languages`,",
                         "not a user-edited field."})},
            {.name = "user_agent",
             .doc = doc({"Forced User-Agent. When set, the supervisor builds a coherent UA-CH",
                         "persona from it and applies it over CDP (`Network.setUserAgentOverride`,",
                         "see `engine::ua`) — no `--user-agent` flag. `None`/blank → the engine's",
                         "seed-derived UA. A user-edited field."})},
            {.name = "account_token",
             .doc = doc({"Access token for the Meta Ads MCP integration. The source",
                         "of truth: baked into the Vorne Ads MCP extension copy at launch and served",
                         "to the MCP wrapper directly (no browser needed). Kept in sync with the",
                         "extension via the `/api/connect` write-back (`set_account_token`)."})},
            {.name = "mcp_enabled",
             .doc = doc({"Whether MCP is on for this profile (the list toggle / the extension's",
                         "Enable-Disable). Gates `/api/profiles` + `/api/profiles/{id}/session` —",
                         "independent of whether the browser is running. Auto-set when a token is",
                         "first saved, cleared when the token is removed."})},
        });
}

catalogue::TypeExpr ProfileInput::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::input_reference<ProfileInput>(
        types, MODULE, "ProfileInput", doc({"Fields the UI sends when creating / updating a profile."}),
        {
            {.name = "proxy_id",
             .doc = doc({"Library proxy to use (FK → proxy.id), or `None` for a direct connection."})},
            {.name = "account_token",
             .doc = doc({"Access token for the Meta Ads MCP integration.",
                         "`mcp_enabled` is not part of the input — it's derived (token appears →",
                         "on, token cleared → off) or flipped via the dedicated list toggle."})},
            {.name = "user_agent",
             .doc = doc({"Forced User-Agent (applied as a coherent CDP UA-CH override at launch;",
                         "see `engine::ua`). Blank/`None` → the engine's seed-derived UA."})},
            {.name = "fingerprint_seed",
             .doc = doc({"Fingerprint seed (10000..=99999). Drives the binary's whole masked",
                         "fingerprint. The editor always sends it (pre-filled); `None` on `create`",
                         "means \"generate a fresh random seed\" (used by `clone_profile`)."})},
            {.name = "tag_ids",
             .doc = doc({"Tags to assign — the full desired set; `create`/`update` replace the",
                         "profile's links to match."})},
        });
}

Profile read_row(const sql::Statement& row) {
    auto profile = schema::read_row<Profile>(row);
    if (profile.webrtc_ip && !base::is_ip_address(*profile.webrtc_ip)) profile.webrtc_ip.reset();
    if (profile.geo_timezone && !base::is_timezone_name(*profile.geo_timezone)) profile.geo_timezone.reset();
    return profile;
}

Result<void> replace_tags(sql::Connection& conn, std::int64_t profile_id, const std::vector<std::int64_t>& tag_ids) {
    TRY(conn.execute("DELETE FROM profile_tag WHERE profile_id = ?", profile_id));
    std::vector<std::int64_t> unique;
    std::set<std::int64_t> seen;
    for (auto id : tag_ids)
        if (seen.insert(id).second) unique.push_back(id);
    if (unique.empty()) return {};
    return sql::in_savepoint(conn, [&]() -> Result<void> {
        auto stmt = TRY(conn.prepare("INSERT INTO profile_tag (profile_id, tag_id) VALUES (?, ?)"));
        for (auto tag_id : unique) {
            stmt.reset();
            TRY(stmt.bind_all(profile_id, tag_id));
            TRY(stmt.run());
        }
        return {};
    });
}

Result<void> bump_profiles(sql::Connection& conn, const std::vector<std::int64_t>& profile_ids) {
    if (profile_ids.empty()) return {};
    auto now = unix_now();
    TRY(conn.execute("UPDATE profile SET version = version + 1, updated_at = ? WHERE id IN (" +
                         sql::placeholders(profile_ids.size()) + ")",
                     now, profile_ids));
    return {};
}

}  // namespace store::profile
