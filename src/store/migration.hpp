#pragma once

// The embedded schema migrations and their runner. A migration is applied at
// most once per database, in name order, inside one transaction together with
// its bookkeeping row.

#include <string_view>
#include <vector>

#include "sql/db.hpp"

namespace store::migration {

struct Migration {
    std::string_view name;     // "0001_initial_profile"
    std::string_view version;  // the part of the name before the first underscore: "0001"
    std::string_view up;
    std::string_view down;  // kept with the migration, never run by the application
};

// The bookkeeping table: one row per applied migration (version, run_on).
inline constexpr std::string_view BOOKKEEPING_TABLE = "schema_migrations";

// Every embedded migration, in name order.
const std::vector<Migration>& all();

// Creates the bookkeeping table when it does not exist.
Result<void> ensure_bookkeeping(sql::Connection& conn);

// The embedded migrations without a bookkeeping row, in name order.
Result<std::vector<const Migration*>> pending(sql::Connection& conn);

// Applies every pending migration; stops at the first that fails, which is rolled back whole.
// The error text names the migration. Safe while other processes migrate the same database.
Result<void> run_pending(sql::Connection& conn);

}  // namespace store::migration
