#pragma once

// The handle on the encrypted profile database: the one door to its tables.
// It holds the database path and the key text (plus the raw key derived from
// them, shared by its copies); every operation opens its own keyed connection,
// and an operation that spans tables runs in one transaction. The operations
// are defined one file per table: profile_store.cpp, proxy_store.cpp,
// tag_store.cpp, settings_store.cpp, analytics_store.cpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "store/analytics.hpp"
#include "store/profile.hpp"
#include "store/proxy.hpp"
#include "store/tag.hpp"

namespace sql {
class Connection;
}

namespace store {

// Whole UNIX seconds; a clock that reads before 1970 gives 0.
std::int64_t unix_now();

// Tests and benchmarks reach below the door through it (store/probe.hpp).
struct StoreProbe;

class Store {
public:
    // A handle on an existing or new database; nothing is opened yet.
    Store(std::filesystem::path db_path, std::string key);

    // Opens the application's database ("duradavuzida.db" in the data folder,
    // keyed with `secrets::db_key`): plaintext conversion, legacy migration
    // state, pending migrations, missing sync identities.
    static Result<Store> open();
    // The same opening sequence on a given database file and key.
    static Result<Store> open_at(std::filesystem::path db_path, std::string key);

    const std::filesystem::path& db_path() const { return path_; }

    // Profiles, in list order: position ascending, then the newer row first.
    Result<std::vector<profile::Profile>> list() const;
    // The same rows, one at a time, without holding them all: `begin` learns how many there are.
    Result<void> for_each_profile(const std::function<void(std::size_t total)>& begin,
                                  const std::function<void(profile::Profile&&)>& row) const;
    Result<profile::Profile> get(std::int64_t id) const;
    Result<profile::Profile> create(profile::ProfileInput input) const;
    // One transaction; the new ids in input order, the first input on top.
    Result<std::vector<std::int64_t>> create_many(const std::vector<profile::ProfileInput>& inputs) const;
    // The same with each row's UUID chosen beforehand (one per input), so that
    // files can be laid out for the rows before they exist.
    Result<std::vector<std::int64_t>> create_many(const std::vector<profile::ProfileInput>& inputs,
                                                  const std::vector<std::string>& uuids) const;
    // The ids of the profiles with these UUIDs; a UUID without a row is left out.
    Result<std::map<std::string, std::int64_t>> ids_of_uuids(const std::vector<std::string>& uuids) const;
    // `count` (clamped to 1..100) copies named "<name> copy", "<name> copy 2", ...
    Result<std::vector<profile::Profile>> clone_profile(std::int64_t id, std::int64_t count) const;
    Result<void> reorder(const std::vector<std::int64_t>& ids) const;
    Result<profile::Profile> update(std::int64_t id, profile::ProfileInput input) const;
    // Removes the row and its tag links; a missing id is no error.
    Result<void> delete_profile(std::int64_t id) const;

    // Bulk edits, single-column edits (each a user edit) and the launch caches (not edits).
    Result<void> add_tags(const std::vector<std::int64_t>& profile_ids, const std::vector<std::int64_t>& tag_ids) const;
    Result<void> remove_tags(const std::vector<std::int64_t>& profile_ids,
                             const std::vector<std::int64_t>& tag_ids) const;
    Result<void> set_status(const std::vector<std::int64_t>& profile_ids, std::optional<std::int64_t> status_id) const;
    Result<void> set_proxy(std::int64_t id, std::optional<std::int64_t> proxy_id) const;
    Result<void> set_account_token(std::int64_t id, std::string_view token) const;
    Result<void> set_mcp_enabled(std::int64_t id, bool enabled) const;
    Result<void> set_notes(std::int64_t id, std::optional<std::string> notes) const;
    Result<void> set_webrtc_ip(std::int64_t id, std::string_view ip) const;
    Result<void> set_languages(std::int64_t id, std::string_view languages) const;
    Result<void> set_geo_timezone(std::int64_t id, std::string_view timezone) const;

    // The proxy library.
    Result<std::vector<proxy::Proxy>> list_proxies() const;
    // The same rows, one at a time, without holding them all: `begin` learns how many there are.
    Result<void> for_each_proxy(const std::function<void(std::size_t total)>& begin,
                                const std::function<void(proxy::Proxy&&)>& row) const;
    Result<proxy::Proxy> get_proxy(std::int64_t id) const;
    // The proxies with these ids, read over one connection; an id without a row is left out.
    Result<std::map<std::int64_t, proxy::Proxy>> proxies_by_id(const std::vector<std::int64_t>& ids) const;
    Result<proxy::Proxy> create_proxy(proxy::ProxyInput input) const;
    // All inputs or none; one row per input, in input order (shared connections give the same row).
    Result<std::vector<proxy::Proxy>> create_proxies(const std::vector<proxy::ProxyInput>& inputs) const;
    Result<proxy::Proxy> update_proxy(std::int64_t id, proxy::ProxyInput input) const;
    // `at` is passed in so that whoever announces the check can announce the same second.
    Result<void> set_proxy_check(std::int64_t id, std::string_view result_json, std::int64_t at) const;
    // Detaches the profiles that use it (a user edit of each), then removes the row.
    Result<void> delete_proxy(std::int64_t id) const;
    Result<std::vector<std::pair<std::int64_t, std::int64_t>>> proxy_usage_counts() const;

    // Tags and workflow statuses.
    Result<std::vector<tag::Status>> list_statuses() const;
    Result<std::vector<tag::Tag>> list_tags() const;
    Result<tag::Tag> create_tag(std::string_view name, std::string_view color) const;
    Result<tag::Tag> update_tag(std::int64_t id, std::string_view name, std::string_view color) const;
    Result<void> delete_tag(std::int64_t id) const;
    Result<std::vector<tag::ProfileTagLink>> list_profile_tags() const;

    // Install-level settings.
    Result<std::optional<std::string>> get_config(std::string_view key) const;
    Result<void> set_config(std::string_view key, std::string_view value) const;
    Result<std::string> device_id() const;

    // The local analytics queue.
    Result<void> insert_analytics_event(std::string_view session_id, std::string_view name,
                                        std::string_view props) const;
    Result<std::vector<analytics::QueuedEvent>> take_analytics_batch(std::int64_t limit) const;
    Result<void> delete_analytics_events(const std::vector<std::int64_t>& ids) const;
    Result<void> prune_analytics_events(std::int64_t max_rows) const;

private:
    friend struct StoreProbe;
    struct KeyCache;

    // A new keyed connection with a busy timeout. A wrong key surfaces as `Db` at the first read.
    Result<sql::Connection> conn() const;
    // The first step of `open`: a plaintext file becomes an encrypted one in place.
    Result<void> encrypt_if_plaintext() const;

    std::filesystem::path path_;
    std::string key_;
    std::shared_ptr<KeyCache> cache_;
};

}  // namespace store
