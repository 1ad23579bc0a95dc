/*
 * Opens the encrypted database and brings an older file up to date before handing out a Store. The
 * opening sequence converts a plaintext file, carries over the old migration state, runs pending
 * migrations and fills in missing UUIDs, in that order. Connections are keyed with a raw key
 * derived from the passphrase and the salt in the file's first 16 bytes. Copies of a Store share
 * that derived key through a mutex-guarded cache, so the slow derivation is repeated only when the
 * salt changes.
 */
#include "store/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include <openssl/evp.h>

#include "base/files.hpp"
#include "logging/log.hpp"
#include "store/log_targets.hpp"
#include "store/migration.hpp"
#include "base/paths.hpp"
#include "sql/db.hpp"
#include "store/secrets.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

constexpr auto TARGET = log_targets::STORE;
// An unencrypted SQLite file starts with these 16 bytes, the closing NUL included. An encrypted
// one has its salt in the same place, so one header read tells the two apart.
constexpr char PLAINTEXT_SIGNATURE[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                          'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// How long a connection waits for another's lock before its statement fails as busy.
constexpr auto BUSY_TIMEOUT = std::chrono::seconds(5);

// SQLCipher 4 defaults: PBKDF2-HMAC-SHA512, 256,000 iterations, 32-byte key, 16-byte salt.
constexpr int KDF_ITERATIONS = 256000;
constexpr std::size_t KEY_BYTES = 32;
using Salt = std::array<std::uint8_t, 16>;

// The first 16 bytes of the file, when it has them.
std::optional<Salt> read_header(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Salt header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    // A file shorter than 16 bytes, such as a newly created empty one, counts as having no header.
    if (in.gcount() != static_cast<std::streamsize>(header.size())) return std::nullopt;
    return header;
}

bool is_plaintext(const Salt& header) { return std::memcmp(header.data(), PLAINTEXT_SIGNATURE, 16) == 0; }

// Builds SQLCipher's raw key form: x'...' around 64 hex digits of key and 32 of salt. Given both,
// SQLCipher skips its own derivation. The iteration count and hash must equal the ones SQLCipher
// applies to a passphrase, or files first keyed that way would not open.
std::string derive_raw_key(std::string_view passphrase, const Salt& salt) {
    std::array<std::uint8_t, KEY_BYTES> key{};
    PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                      static_cast<int>(salt.size()), KDF_ITERATIONS, EVP_sha512(), static_cast<int>(key.size()),
                      key.data());
    return "x'" + base::hex_lower(key) + base::hex_lower(salt) + "'";
}

Result<void> require_utf8(const fs::path& path) {
    if (!base::is_valid_utf8(path.native())) return fail("non-UTF8 db path");
    return {};
}

Result<std::vector<std::int64_t>> load_ids(sql::Connection& conn, std::string_view sql) {
    auto stmt = TRY(conn.prepare(sql));
    std::vector<std::int64_t> ids;
    while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
    return ids;
}

// A database that an older release migrated by `user_version` gets the bookkeeping rows of what it ran.
Result<void> reconcile_migration_state(sql::Connection& conn) {
    auto user_version =
        static_cast<std::int32_t>(TRY(conn.query_value<std::int64_t>("PRAGMA user_version")).value_or(0));
    // Zero means there is no old state to carry over, which is also what a brand new database
    // reports.
    if (user_version < 1) return {};
    auto tables = TRY(conn.query_value<std::int64_t>(
                          "SELECT COUNT(*) AS c FROM sqlite_master WHERE type='table' AND name=?",
                          migration::BOOKKEEPING_TABLE))
                      .value_or(0);
    // Once the bookkeeping table exists it is the authority, and user_version is ignored.
    if (tables > 0) return {};

    LOG_INFO(TARGET, "reconciling legacy migration state (user_version) with the migration bookkeeping table",
             {"user_version", user_version});
    std::string table(migration::BOOKKEEPING_TABLE);
    TRY(conn.exec_script("CREATE TABLE " + table +
                         " (version VARCHAR(50) PRIMARY KEY NOT NULL, "
                         "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)"));
    // The table was just created empty, so this lists the migrations with none yet recorded as
    // run.
    const auto pending =
        TRY(base::with_context(migration::pending(conn), "reconcile: list migrations", base::Cause::Message));
    // The old number is a count of migrations already run. With user_version 3 and five pending,
    // the first three are recorded and two remain to run. This relies on the pending list being in
    // the order they were applied, and the minimum keeps a larger number from reading past its
    // end.
    std::size_t n = std::min(pending.size(), static_cast<std::size_t>(user_version));
    for (std::size_t i = 0; i < n; ++i)
        TRY(conn.execute("INSERT INTO " + table + " (version) VALUES (?)", pending[i]->version));
    TRY(conn.exec_script("PRAGMA user_version = 0;"));
    return {};
}

// Rows from before the sync identities get theirs.
Result<void> backfill_uuids(sql::Connection& conn) {
    // The ids are collected before the first update, so the query is not walking rows while they
    // change. Each row gets its own UUID, and rows that have one are untouched, which makes a
    // repeat run harmless.
    for (auto id : TRY(load_ids(conn, "SELECT id AS c FROM profile WHERE uuid IS NULL")))
        TRY(conn.execute("UPDATE profile SET uuid = ? WHERE id = ?", base::uuid_v7(), id));
    for (auto id : TRY(load_ids(conn, "SELECT id AS c FROM proxy WHERE uuid IS NULL OR uuid = '' OR uuid LIKE "
                                      "'backfill-%'")))
        TRY(conn.execute("UPDATE proxy SET uuid = ? WHERE id = ?", base::uuid_v7(), id));
    return {};
}

}  // namespace

// The raw key derived for the salt of the file as last seen. The file's salt
// changes only when the file is replaced (new database, conversion).
struct Store::KeyCache {
    // Guards both fields below, which must change together: raw_key is valid only for the salt
    // beside it.
    std::mutex mutex;
    std::optional<Salt> salt;
    std::string raw_key;
};

std::int64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : secs.count();
}

Store::Store(std::filesystem::path db_path, std::string key)
    : path_(std::move(db_path)), key_(std::move(key)), cache_(std::make_shared<KeyCache>()) {}

Result<sql::Connection> Store::conn() const {
    TRY(require_utf8(path_));
    auto conn = TRY(sql::Connection::open(path_));
    conn.set_busy_timeout(BUSY_TIMEOUT);

    // A file without a salt yet (new or empty) is keyed with the passphrase; it
    // gets its salt on the first write, and later connections derive from that.
    std::string raw;
    if (auto header = read_header(path_); header && !is_plaintext(*header)) {
        // The lock is held during the derivation, so threads that arrive together wait for one
        // result instead of each running all the iterations.
        std::lock_guard lock(cache_->mutex);
        if (cache_->salt != header) {
            cache_->raw_key = derive_raw_key(key_, *header);
            cache_->salt = header;
        }
        raw = cache_->raw_key;
    }
    TRY(base::with_context(conn.key(raw.empty() ? std::string_view(key_) : std::string_view(raw)), "db key",
                           base::Cause::Message));
    return conn;
}

// Exports the plaintext database into an encrypted temporary file, then renames that over the
// original. Until the rename the original stays in place, so a failure before it leaves the data
// as it was. A missing, short or already encrypted file is left alone.
Result<void> Store::encrypt_if_plaintext() const {
    auto header = read_header(path_);
    if (!header || !is_plaintext(*header)) return {};

    auto tmp = path_;
    // The temporary file sits in the same folder, as a rename cannot cross file systems: "app.db"
    // gives "app.db.enc-tmp". A leftover from an interrupted run is removed first, so that the
    // export starts from an empty database.
    tmp.replace_extension("db.enc-tmp");
    base::remove_quietly(tmp);

    TRY(require_utf8(path_));
    {
        auto plain = TRY(sql::Connection::open(path_));
        TRY(require_utf8(tmp));
        // sqlcipher_export does not carry user_version over, so it is read here and set on the
        // copy. Without it, reconcile_migration_state would see 0 and the old migrations would
        // count as not run.
        auto user_version = plain.query_value<std::int64_t>("PRAGMA user_version").value_or(std::nullopt).value_or(0);

        auto encrypt = [&]() -> Result<void> {
            TRY(plain.execute("ATTACH DATABASE ? AS enc KEY ?", tmp.native(), key_));
            TRY(plain.exec_script("SELECT sqlcipher_export('enc');\n    PRAGMA enc.user_version = " +
                                  std::to_string(static_cast<std::int32_t>(user_version)) +
                                  ";\n    DETACH DATABASE enc;"));
            return {};
        };
        TRY(base::with_context(encrypt(), "db encrypt", base::Cause::Message));
    }

    // The copy must be on disk before it replaces the only other copy of the data.
    TRY(paths::fsync_path(tmp, O_RDONLY));
    if (::rename(tmp.c_str(), path_.c_str()) != 0) return fail(AppError::io_errno(errno));
    // Syncing the folder makes the rename itself survive a power loss. A bare file name has no
    // parent path, so the current folder is used.
    TRY(paths::fsync_path(path_.parent_path().empty() ? fs::path(".") : path_.parent_path(), O_RDONLY | O_DIRECTORY));
    LOG_INFO(TARGET, "encrypted the profile database at rest");
    return {};
}

Result<Store> Store::open() {
    auto dir = TRY(paths::app_data_dir());
    auto key = TRY(secrets::db_key());
    return open_at(dir / "duradavuzida.db", std::move(key));
}

// The order matters. Conversion comes first because conn treats the file as encrypted. The old
// migration state must be recorded before the pending migrations run, or those already applied
// would run again. The UUID backfill comes last, when the tables have their current columns.
Result<Store> Store::open_at(std::filesystem::path db_path, std::string key) {
    Store store(std::move(db_path), std::move(key));
    TRY(store.encrypt_if_plaintext());
    auto conn = TRY(store.conn());
    TRY(reconcile_migration_state(conn));
    TRY(base::with_context(migration::run_pending(conn), "db migrate", base::Cause::Message));
    TRY(backfill_uuids(conn));
    return store;
}

}  // namespace store
