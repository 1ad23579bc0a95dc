#pragma once

// The handle on the encrypted profile database. It holds the database path
// and the key text (plus the raw key derived from them, shared by its
// copies); every operation opens its own keyed connection.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/analytics.hpp"
#include "store/db.hpp"
#include "store/error.hpp"
#include "store/tag.hpp"

namespace store {

// Whole UNIX seconds; a clock that reads before 1970 gives 0.
std::int64_t unix_now();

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
    const std::string& key() const { return key_; }

    // A new keyed connection with a busy timeout. A wrong key surfaces as `Db` at the first read.
    Result<db::Connection> conn() const;

    // The steps of `open`, in its order.
    Result<void> encrypt_if_plaintext() const;
    Result<void> reconcile_migration_state(db::Connection& conn) const;
    Result<void> backfill_uuids() const;

    // Tags and workflow statuses.
    Result<std::vector<tag::Status>> list_statuses() const;
    Result<std::vector<tag::Tag>> list_tags() const;
    static Result<tag::Tag> get_tag(db::Connection& conn, std::int64_t id);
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
    struct KeyCache;

    std::filesystem::path path_;
    std::string key_;
    std::shared_ptr<KeyCache> cache_;
};

}  // namespace store
