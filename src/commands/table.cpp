#include "commands/table.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/handle.hpp"
#include "commands/agent.hpp"
#include "commands/cookies.hpp"
#include "commands/define.hpp"
#include "commands/engine.hpp"
#include "commands/import.hpp"
#include "commands/info.hpp"
#include "commands/lifecycle.hpp"
#include "commands/profiles.hpp"
#include "commands/proxies.hpp"
#include "commands/proxy_check.hpp"
#include "commands/tags.hpp"
#include "desktop/runtime.hpp"
#include "store/store.hpp"

namespace commands {

namespace {

using analytics::AnalyticsHandle;
using desktop::AppHandle;
using store::Store;
using supervisor::Supervisor;
using store::profile::ProfileInput;
using store::proxy::ProxyInput;
using Ids = std::vector<std::int64_t>;
using OptId = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

std::vector<Command> build() {
    std::vector<Command> t;

    // Profiles.
    t.push_back(call("profiles_list", {"store"}, profiles_list));
    t.push_back(call("profile_create", {"store", "input"}, [](const Store& store, ProfileInput input) {
        return store.create(std::move(input));
    }));
    t.push_back(call("profile_update", {"store", "id", "input"},
                     [](const Store& store, std::int64_t id, ProfileInput input) {
                         return store.update(id, std::move(input));
                     }));
    t.push_back(documented(
        {"Update just the free-text notes of one profile (inline edit from the list)."},
        call("profile_set_notes", {"store", "id", "notes"}, [](const Store& store, std::int64_t id, OptText notes) {
            return store.set_notes(id, std::move(notes));
        })));
    t.push_back(documented(
        {"Cache the proxy-matched IANA timezone for an \"Auto\" (no explicit timezone)",
         "profile, so the list can show a timezone before the first launch. A runtime",
         "display cache, not a user edit — does not bump the profile version."},
        call("profile_set_geo_timezone", {"store", "id", "timezone"},
             [](const Store& store, std::int64_t id, const std::string& timezone) {
                 return store.set_geo_timezone(id, timezone);
             })));
    t.push_back(documented(
        {"Cache the proxy-matched `navigator.languages` list (comma-joined) for an",
         "\"Auto\" (no explicit locale) profile, so the list can show a locale before the",
         "first launch. A runtime display cache, not a user edit — does not bump version."},
        call("profile_set_languages", {"store", "id", "languages"},
             [](const Store& store, std::int64_t id, const std::string& languages) {
                 return store.set_languages(id, languages);
             })));
    t.push_back(documented(
        {"Reassign just one profile's library proxy (`None` = direct). Inline list edit."},
        call("profile_set_proxy", {"store", "id", "proxy_id"}, [](const Store& store, std::int64_t id, OptId proxy_id) {
            return store.set_proxy(id, proxy_id);
        })));
    t.push_back(documented(
        {"The per-profile MCP gate (the list toggle). Independent of the browser: an",
         "enabled profile with a stored token is served to the MCP wrapper even when",
         "not running."},
        call("profile_set_mcp_enabled", {"store", "id", "enabled"},
             [](const Store& store, std::int64_t id, bool enabled) -> Result<store::profile::Profile> {
                 TRY(store.set_mcp_enabled(id, enabled));
                 return store.get(id);
             })));
    t.push_back(documented(
        {"Duplicate a profile `count` times (each copy gets a fresh fingerprint seed +",
         "uuid + profile dir, but copies settings/tags; cookies are not copied)."},
        call("profile_clone", {"store", "id", "count"}, [](const Store& store, std::int64_t id, std::int64_t count) {
            return store.clone_profile(id, count);
        })));
    t.push_back(documented(
        {"Persist a manual drag-and-drop order: `ids` in their new top-to-bottom order."},
        call("profiles_reorder", {"store", "ids"},
             [](const Store& store, const Ids& ids) { return store.reorder(ids); })));
    t.push_back(task("profile_delete", {"app", "store", "supervisor", "id"},
                     [](AppHandle app, const Store& store, const Supervisor& sup, std::int64_t id) {
                         return delete_one(std::move(app), store, sup, id);
                     }));
    // Answers with a result like the other lifecycle commands, although each failure is only logged.
    t.push_back(task("profile_delete_many", {"app", "store", "supervisor", "ids"},
                     [](AppHandle app, const Store& store, const Supervisor& sup,
                        Ids ids) -> desktop::Task<Result<void>> {
                         auto work = profile_delete_many(std::move(app), store, sup, std::move(ids));
                         co_await std::move(work);
                         co_return Result<void>{};
                     }));

    // Workflow statuses and tags.
    t.push_back(call("statuses_list", {"store"}, [](const Store& store) { return store.list_statuses(); }));
    t.push_back(call("tags_list", {"store"}, [](const Store& store) { return store.list_tags(); }));
    t.push_back(call("tag_create", {"store", "name", "color"}, tag_create));
    t.push_back(call("tag_update", {"store", "id", "name", "color"}, tag_update));
    t.push_back(call("tag_delete", {"store", "id"},
                     [](const Store& store, std::int64_t id) { return store.delete_tag(id); }));
    t.push_back(documented(
        {"Every `profile ↔ tag` link, so the UI can build its per-profile tag map."},
        call("profile_tags_all", {"store"}, [](const Store& store) { return store.list_profile_tags(); })));
    t.push_back(documented(
        {"Bulk: add the given tags to every selected profile (idempotent)."},
        call("profiles_add_tags", {"store", "ids", "tag_ids"},
             [](const Store& store, const Ids& ids, const Ids& tag_ids) { return store.add_tags(ids, tag_ids); })));
    t.push_back(documented(
        {"Bulk: remove the given tags from every selected profile."},
        call("profiles_remove_tags", {"store", "ids", "tag_ids"},
             [](const Store& store, const Ids& ids, const Ids& tag_ids) { return store.remove_tags(ids, tag_ids); })));
    t.push_back(documented(
        {"Bulk: set (or clear, with `null`) the workflow status of every selected profile."},
        call("profiles_set_status", {"store", "ids", "status_id"},
             [](const Store& store, const Ids& ids, OptId status_id) { return store.set_status(ids, status_id); })));

    // Saved cookies and page storage.
    t.push_back(call("profile_set_cookies", {"id", "json"}, [](std::int64_t id, const std::string& json) {
        return write_cookies_file(id, json);
    }));
    t.push_back(documented(
        {"Persist a profile's imported per-origin `localStorage` (Playwright",
         "storageState `origins`) to `origins.json`; seeded into the browser at launch."},
        call("profile_set_origins", {"id", "json"}, [](std::int64_t id, const std::string& json) {
            return write_origins_file(id, json);
        })));
    t.push_back(documented(
        {"Bulk-create profiles (and their cookies) in a single batch. Asynchronous so the desktop framework",
         "runs it off the main thread, and `Store::create_many` opens **one** SQLCipher",
         "connection / transaction for the whole batch — so importing N profiles pays",
         "the key derivation once, not N times (no multi-second UI freeze). The cookie",
         "and origin files are journalled before the rows are committed and laid out in",
         "the profiles' folders after, so a kill never leaves rows without their files."},
        task("profiles_import", {"store", "items"}, [](Store store, std::vector<ProfileImportItem> items) {
            return profiles_import(std::move(store), std::move(items));
        })));
    t.push_back(call("profile_clear_cookies", {"id"}, clear_cookie_files));
    t.push_back(call("profile_cookies_count", {"id"}, cookies_count));
    t.push_back(task("profile_start", {"app", "store", "supervisor", "id"},
                     [](AppHandle app, const Store& store, const Supervisor& sup, std::int64_t id) {
                         return profile_start(std::move(app), store, sup, id);
                     }));
    t.push_back(task("profile_stop", {"app", "supervisor", "id"}, [](AppHandle app, const Supervisor& sup, std::int64_t id) {
        return sup.stop(std::move(app), id);
    }));
    t.push_back(task("stop_all", {"app", "supervisor"}, [](AppHandle app, const Supervisor& sup) -> desktop::Task<Result<void>> {
        auto work = sup.stop_all(std::move(app));
        co_await std::move(work);
        co_return Result<void>{};
    }));
    t.push_back(call("profiles_running", {"supervisor"},
                     [](const Supervisor& sup) -> Result<std::vector<supervisor::RunningInfo>> { return sup.running_info(); }));

    // The browser engine.
    t.push_back(call("binary_status", {}, binary_status));
    t.push_back(documented(
        {"Download-on-demand the browser engine if it's missing, emitting",
         "`engineProgress` events. Returns the resolved status. Safe to call when the",
         "engine is already present (fast no-op)."},
        task("engine_ensure", {"app", "analytics"}, [](AppHandle app, const AnalyticsHandle& analytics) {
            return engine_ensure(std::move(app), analytics);
        })));
    t.push_back(documented(
        {"Check a proxy by routing a request through it to the geo-IP lookup service and",
         "returning the exit IP's geo info. Validates the same upstream credentials the browser",
         "will use (the HTTP client authenticates SOCKS5 itself, no relay). The lookup path is",
         "shared with the WebRTC `real` mode resolver through `engine::geo`."},
        task("check_proxy", {"store", "analytics", "input"},
             [](Store store, AnalyticsHandle analytics, ProxyCheckInput input) {
                 return check_proxy(std::move(store), std::move(analytics), std::move(input));
             })));
    t.push_back(documented(
        {"Preview the `navigator.languages` list a profile would report: an explicit",
         "`locale` wins, otherwise it's derived from the proxy's exit `country_code`",
         "(e.g. from a proxy check). `None` when neither resolves. Resolves in the",
         "launch's order (`engine::locale::build_languages`, then",
         "`engine::locale::languages_for_country`) so the editor preview and the running",
         "browser never diverge."},
        call("preview_languages", {"country_code", "locale"}, preview_languages)));

    // The proxy library.
    t.push_back(call("proxies_list", {"store"}, proxies_list));
    t.push_back(call("proxy_create", {"store", "input"}, proxy_create));
    t.push_back(call("proxy_update", {"store", "id", "input"}, proxy_update));
    t.push_back(documented(
        {"Delete a library proxy. Every profile that used it is detached (becomes direct)."},
        call("proxy_delete", {"store", "id"},
             [](const Store& store, std::int64_t id) { return store.delete_proxy(id); })));
    t.push_back(documented(
        {"Bulk create-or-reuse proxies (deduped by connection tuple). Returns the",
         "resolved rows in input order — used by the proxy import dialog."},
        call("proxies_import", {"store", "inputs"}, [](const Store& store, const std::vector<ProxyInput>& inputs) {
            return store.create_proxies(inputs);
        })));
    t.push_back(call("proxy_usage", {"store"}, proxy_usage));
    t.push_back(documented(
        {"Trigger a proxy's IP-rotation link: a direct GET (off the main thread, 30s",
         "timeout) to the provider endpoint that switches the exit IP. Takes the URL",
         "directly (like `check_proxy` takes the connection fields) so it works the same",
         "from a saved-proxy row or a live-typed field in an editor. Returns the",
         "endpoint's response body (often the new IP or \"OK\") for display."},
        task("proxy_rotate_ip", {"url"}, [](std::string url) { return proxy_rotate_ip(std::move(url)); })));

    // The agent integration.
    t.push_back(call("mcp_preflight", {"store", "hub"}, mcp_preflight));
    t.push_back(documented(
        {"Enable or disable the Vorne Ads Server (persisted). Applies to subsequent",
         "profile launches + API requests; running profiles keep their extension until", "relaunch."},
        call("mcp_set_enabled", {"store", "hub", "enabled"}, mcp_set_enabled)));
    t.push_back(documented(
        {"Write the single `vorne-ads-mcp` MCP entry into Claude Code and/or Desktop.", "Idempotent — safe to re-run."},
        task("mcp_setup", {"store", "hub", "code", "desktop"}, mcp_setup)));
    t.push_back(call("mcp_status", {"store", "supervisor", "hub"}, mcp_status));

    // The application.
    t.push_back(documented(
        {"The running build's version (for the Settings panel / About)."},
        call("app_version", {"app"}, app_version)));
    t.push_back(documented(
        {"Record a frontend-originated analytics event: pure user-interface actions with no core-side",
         "outcome (dialog opens, navigation, create/clone/delete counts). `props` is an",
         "optional JSON object string (invalid/absent → empty object). Fire-and-forget —",
         "returns immediately; the background loop delivers it. **Privacy:** pass only",
         "non-identifying metadata (counts, enums, booleans), never names/URLs/contents."},
        call("track", {"analytics", "name", "props"}, track)));
    return t;
}

const std::vector<Command>& table() {
    static const std::vector<Command> commands = build();
    return commands;
}

}  // namespace

std::span<const Command> command_table() { return table(); }

const Command* find_command(std::string_view name) {
    static const auto by_name = [] {
        std::unordered_map<std::string_view, const Command*> commands;
        for (const auto& command : table()) commands.emplace(command.name, &command);
        return commands;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

}  // namespace commands
