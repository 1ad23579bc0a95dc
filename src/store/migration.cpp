#include "store/migration.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "base/embedded.hpp"

namespace store::migration {
namespace embedded {
extern const base::EmbeddedFile files[];
extern const std::size_t file_count;
}  // namespace embedded

namespace {

constexpr std::string_view UP_SUFFIX = ".sql";
constexpr std::string_view DOWN_SUFFIX = ".down.sql";

std::vector<Migration> load() {
    std::vector<Migration> out;
    for (std::size_t i = 0; i < embedded::file_count; ++i) {
        std::string_view file = embedded::files[i].name;
        if (file.ends_with(DOWN_SUFFIX) || !file.ends_with(UP_SUFFIX)) continue;
        auto name = file.substr(0, file.size() - UP_SUFFIX.size());
        Migration migration{name, name.substr(0, name.find('_')), embedded::files[i].bytes(), {}};
        for (std::size_t j = 0; j < embedded::file_count; ++j) {
            std::string_view other = embedded::files[j].name;
            if (other.size() == name.size() + DOWN_SUFFIX.size() && other.starts_with(name) &&
                other.ends_with(DOWN_SUFFIX))
                migration.down = embedded::files[j].bytes();
        }
        out.push_back(migration);
    }
    std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.name < b.name; });
    return out;
}

std::string table() { return std::string(BOOKKEEPING_TABLE); }

// Whether the migration is still pending is decided under the write lock: another
// process opening the same database may have applied it since the list was read.
Result<void> apply_if_pending(sql::Connection& conn, const Migration& migration) {
    return sql::in_transaction(conn, [&]() -> Result<void> {
        auto applied =
            TRY(conn.query_value<std::int64_t>("SELECT 1 FROM " + table() + " WHERE version = ?", migration.version));
        if (applied) return {};
        TRY(conn.exec_script(migration.up));
        TRY(conn.execute("INSERT INTO " + table() + " (version) VALUES (?)", migration.version));
        return {};
    });
}

}  // namespace

const std::vector<Migration>& all() {
    static const std::vector<Migration> migrations = load();
    return migrations;
}

Result<void> ensure_bookkeeping(sql::Connection& conn) {
    return conn.exec_script("CREATE TABLE IF NOT EXISTS " + table() +
                            " (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                            "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
}

Result<std::vector<const Migration*>> pending(sql::Connection& conn) {
    TRY(ensure_bookkeeping(conn));
    auto stmt = TRY(conn.prepare("SELECT version FROM " + table()));
    std::set<std::string, std::less<>> applied;
    while (TRY(stmt.step())) applied.insert(stmt.text(0));
    std::vector<const Migration*> out;
    for (const auto& migration : all())
        if (!applied.contains(migration.version)) out.push_back(&migration);
    return out;
}

Result<void> run_pending(sql::Connection& conn) {
    for (const auto* migration : TRY(pending(conn))) {
        if (auto done = apply_if_pending(conn, *migration); !done)
            return fail(AppError::db(std::string(migration->name) + ": " + done.error().payload()));
    }
    return {};
}

}  // namespace store::migration
