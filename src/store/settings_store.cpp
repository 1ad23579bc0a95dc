// The store's operations on the install-level settings.

#include "sql/db.hpp"
#include "store/store.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store {

Result<std::optional<std::string>> Store::get_config(std::string_view key) const {
    auto conn = TRY(this->conn());
    return conn.query_value<std::string>("SELECT value FROM app_config WHERE key = ? LIMIT 1", key);
}

Result<void> Store::set_config(std::string_view key, std::string_view value) const {
    auto inserted_at = unix_now();
    auto updated_at = unix_now();
    auto conn = TRY(this->conn());
    // The value and the time are bound twice, once for the insert and once for the update, so the
    // argument order must follow the placeholders in both halves.
    TRY(conn.execute("INSERT INTO app_config (key, value, updated_at) VALUES (?, ?, ?) "
                     "ON CONFLICT (key) DO UPDATE SET value = ?, updated_at = ?",
                     key, value, inserted_at, value, updated_at));
    return {};
}

// Creates the id on first use and stores it, so later calls return the same one. A stored value
// that is blank counts as missing and is overwritten.
Result<std::string> Store::device_id() const {
    if (auto stored = TRY(get_config("device_id")); stored && !base::trim(*stored).empty()) return *stored;
    auto id = base::uuid_v7();
    TRY(set_config("device_id", id));
    return id;
}

}  // namespace store
