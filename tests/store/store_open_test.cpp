/*
 * Opens the store on new, legacy, truncated and wrongly keyed database files and checks what is
 * then on disk, in the schema and in the rows. NewStore tests start from a store the fixture has
 * opened, while StoreOpen tests set up the file themselves and then open it. Contents are mostly
 * read back over a separate connection, taken from StoreProbe or keyed with the passphrase. The
 * test for simultaneous starts forks children through in_processes, then inspects every folder
 * from the parent.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.hpp"
#include "store/migration.hpp"
#include "store/probe.hpp"
#include "store/store.hpp"
#include "support/assert.hpp"
#include "support/store_fixture.hpp"

using namespace testsupport;

namespace {

// The explicit length of 16 keeps the trailing NUL, which is part of the header; building the
// string from the literal alone would stop at 15 bytes.
const std::string SQLITE_HEADER("SQLite format 3\0", 16);

// Accepts lower case only. The third group must start with 7, the version, and the fourth with 8,
// 9, a or b, the variant bits.
bool is_uuid_v7(const std::string& s) {
    static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(s, re);
}

// Each column as "name TYPE [NOT NULL] [DEFAULT x] [PK]".
std::vector<std::string> columns(sql::Connection& conn, const std::string& table) {
    std::vector<std::string> out;
    auto stmt = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(table));
    // A failed step counts as the end of the rows, so an error here shows up as a shorter list in
    // the caller's comparison.
    while (stmt->step().value_or(false)) {
        auto line = stmt->text(0) + " " + stmt->text(1);
        if (stmt->int64(2)) line += " NOT NULL";
        if (!stmt->is_null(3)) line += " DEFAULT " + stmt->text(3);
        // pk is the column's place in the primary key counted from 1, and 0 outside it. Both
        // columns of a two-column key, as in profile_tag, therefore get the PK mark.
        if (stmt->int64(4)) line += " PK";
        out.push_back(line);
    }
    return out;
}

// A plaintext database as an older release left it: the migration scripts up to `upto` run by hand.
sql::Connection legacy_database(const std::filesystem::path& path, std::size_t upto) {
    // `upto` is a count: 3 runs the scripts at indexes 0, 1 and 2. Neither user_version nor
    // schema_migrations is written here, so a caller that needs a user_version sets it itself.
    auto conn = sql::Connection::open(path);
    EXPECT_TRUE(conn);
    for (std::size_t i = 0; i < upto; ++i) {
        auto r = conn->exec_script(store::migration::all()[i].up);
        EXPECT_OK(r);
    }
    return std::move(*conn);
}

// A store opened on a new database.
using NewStore = StoreTest;

// Runs `body` in `n` child processes released together, each with its number; the error text of each that failed.
std::vector<std::string> in_processes(int n, const std::function<Result<void>(int)>& body) {
    std::vector<std::string> failures;
    // Nothing is ever written to this pipe. The children wait for its end of file, which arrives
    // once every copy of the write end is closed, the parent's last.
    int gate[2];
    if (::pipe(gate) != 0) return {"pipe failed"};
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < n; ++i) {
        int out[2];
        if (::pipe(out) != 0) {
            failures.push_back("pipe failed");
            break;
        }
        pid_t pid = ::fork();
        // The child has to drop its own copy of gate[1], or its read would never reach end of
        // file. It leaves through _exit, so it neither returns into the test runner nor destroys
        // objects the parent still uses.
        if (pid == 0) {
            ::close(gate[1]);
            ::close(out[0]);
            char c;
            // Blocks until the parent closes its end: every child then starts at once.
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {}
            // An empty text stands for success, and the exit status says the same. The parent
            // reports a child only when its status is not a clean 0.
            auto result = body(i);
            std::string text = result ? "" : result.error().text();
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(result ? 0 : 1);
        }
        ::close(out[1]);
        // Stops starting children but does not return: those already running are still released,
        // read and reaped below.
        if (pid < 0) {
            ::close(out[0]);
            failures.push_back("fork failed");
            break;
        }
        children.emplace_back(pid, out[0]);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Each pipe is read to its end before waitpid. In the other order, a child blocked on writing
    // a long error text would never exit and the parent would wait forever.
    for (auto [pid, out] : children) {
        std::string text;
        char buf[512];
        // A result of 0 means the child has closed its end. An interrupted read is repeated, and
        // another error ends the loop with the text collected so far.
        for (ssize_t got; (got = ::read(out, buf, sizeof buf)) != 0;)
            if (got > 0) text.append(buf, static_cast<std::size_t>(got));
            else if (errno != EINTR) break;
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal sends no text, so its raw wait status is reported instead.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures.push_back(text.empty() ? "child ended with status " + std::to_string(status) : text);
    }
    return failures;
}

}  // namespace

TEST_F(NewStore, IsEncryptedMigratedAndSeeded) {
    // An SQLCipher file begins with its random salt, where a plain SQLite file has the fixed
    // header.
    EXPECT_NE(read_file(store.db_path()).substr(0, 16), SQLITE_HEADER);

    auto conn = this->conn();
    EXPECT_EQ(text_column(conn, "SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"0001", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "0010",
                                        "0011", "0012", "0013", "0014", "0015", "0016"}));
    // Applied migrations are recorded as rows in schema_migrations, and user_version stays 0.
    EXPECT_EQ(int_column(conn, "PRAGMA user_version"), std::vector<std::int64_t>{0});

    EXPECT_EQ(text_column(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              (std::vector<std::string>{"analytics_event", "app_config", "profile", "profile_tag", "proxy",
                                        "schema_migrations", "sqlite_sequence", "status", "tag"}));
    // The indexes SQLite creates by itself for UNIQUE and PRIMARY KEY constraints have no SQL
    // text, so the condition leaves them out.
    EXPECT_EQ(text_column(conn, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_profile_proxy", "idx_profile_tag_tag", "idx_profile_uuid", "idx_proxy_conn",
                                        "idx_proxy_uuid", "idx_status_uuid", "idx_tag_name", "idx_tag_uuid"}));

    // The lists are compared in table order, so a column that a migration adds, drops or moves
    // changes the expected value here.
    EXPECT_EQ(columns(conn, "profile"),
              (std::vector<std::string>{
                  "id INTEGER PK", "name TEXT NOT NULL", "fingerprint_seed INTEGER NOT NULL", "timezone TEXT",
                  "locale TEXT", "window_w INTEGER NOT NULL DEFAULT 1280", "window_h INTEGER NOT NULL DEFAULT 800",
                  "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "uuid TEXT",
                  "version INTEGER NOT NULL DEFAULT 1", "deleted_at INTEGER", "webrtc_mode TEXT NOT NULL DEFAULT 'real'",
                  "webrtc_ip TEXT", "position INTEGER NOT NULL DEFAULT 0", "notes TEXT", "account_login TEXT",
                  "account_platform TEXT", "status_id INTEGER", "account_password TEXT", "languages TEXT",
                  "geo_timezone TEXT", "proxy_id INTEGER", "user_agent TEXT", "account_token TEXT",
                  "mcp_enabled INTEGER NOT NULL DEFAULT 0"}));
    EXPECT_EQ(columns(conn, "proxy"),
              (std::vector<std::string>{
                  "id INTEGER PK", "uuid TEXT NOT NULL", "version INTEGER NOT NULL DEFAULT 1", "deleted_at INTEGER",
                  "name TEXT NOT NULL", "scheme TEXT NOT NULL DEFAULT 'http'", "host TEXT NOT NULL",
                  "port INTEGER NOT NULL", "username TEXT", "password TEXT", "position INTEGER NOT NULL DEFAULT 0",
                  "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL", "rotate_url TEXT", "country TEXT",
                  "last_check_result TEXT", "last_check_at INTEGER"}));
    EXPECT_EQ(columns(conn, "status"),
              (std::vector<std::string>{"id INTEGER PK", "uuid TEXT NOT NULL", "version INTEGER NOT NULL DEFAULT 1",
                                        "deleted_at INTEGER", "name TEXT NOT NULL", "color TEXT NOT NULL",
                                        "position INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL",
                                        "updated_at INTEGER NOT NULL"}));
    EXPECT_EQ(columns(conn, "tag"),
              (std::vector<std::string>{"id INTEGER PK", "uuid TEXT NOT NULL", "version INTEGER NOT NULL DEFAULT 1",
                                        "deleted_at INTEGER", "name TEXT NOT NULL", "color TEXT NOT NULL",
                                        "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"}));
    EXPECT_EQ(columns(conn, "profile_tag"),
              (std::vector<std::string>{"profile_id INTEGER NOT NULL PK", "tag_id INTEGER NOT NULL PK"}));
    EXPECT_EQ(columns(conn, "app_config"),
              (std::vector<std::string>{"key TEXT NOT NULL PK", "value TEXT NOT NULL", "updated_at INTEGER NOT NULL"}));
    EXPECT_EQ(columns(conn, "analytics_event"),
              (std::vector<std::string>{"id INTEGER PK", "session_id TEXT NOT NULL", "name TEXT NOT NULL",
                                        "props TEXT NOT NULL", "ts INTEGER NOT NULL"}));

    auto statuses = store.list_statuses();
    ASSERT_OK(statuses);
    ASSERT_EQ(statuses->size(), 5u);
    const char* names[] = {"New", "Warming", "Active", "Ready", "Banned"};
    const char* colors[] = {"#64748b", "#f59e0b", "#22c55e", "#3b82f6", "#ef4444"};
    // The seeded rows are the same in every database: id is i + 1, the uuid ends in that id and
    // both times are 0. For i = 0 that gives id 1, a uuid ending in 0001 and position 0.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        const auto& s = (*statuses)[i];
        EXPECT_EQ(s.id, i + 1);
        EXPECT_EQ(s.uuid, "00000000-0000-7000-8000-00000000000" + std::to_string(i + 1));
        EXPECT_EQ(s.name, names[i]);
        EXPECT_EQ(s.color, colors[i]);
        EXPECT_EQ(s.position, i);
        EXPECT_EQ(s.version, 1);
        EXPECT_EQ(s.created_at, 0);
        EXPECT_EQ(s.updated_at, 0);
    }
}

// The file stays a plain SQLCipher 4 database keyed with the key text: the
// cached raw key is only a shortcut to the same key.
TEST_F(NewStore, FileIsReadableWithThePassphraseUnderSqlCipher4Defaults) {
    ASSERT_TRUE(store.set_config("written", "through the derived key"));

    auto conn = passphrase_connection(store.db_path());
    EXPECT_EQ(text_column(conn, "SELECT value FROM app_config WHERE key = 'written'"),
              std::vector<std::string>{"through the derived key"});
    // These read back the settings in effect on the passphrase connection, which has just
    // decrypted a row, so they are the settings the file was written with.
    EXPECT_EQ(text_column(conn, "PRAGMA cipher_page_size"), std::vector<std::string>{"4096"});
    EXPECT_EQ(text_column(conn, "PRAGMA kdf_iter"), std::vector<std::string>{"256000"});
    EXPECT_EQ(text_column(conn, "PRAGMA cipher_hmac_algorithm"), std::vector<std::string>{"HMAC_SHA512"});
    EXPECT_EQ(text_column(conn, "PRAGMA cipher_kdf_algorithm"), std::vector<std::string>{"PBKDF2_HMAC_SHA512"});

    // And what the passphrase path writes, the derived-key path reads.
    run_script(conn, "INSERT INTO app_config (key, value, updated_at) VALUES ('back', 'through the passphrase', 0)");
    auto value = store.get_config("back");
    ASSERT_OK(value);
    EXPECT_EQ(*value, "through the passphrase");
}

TEST_F(NewStore, WrongKeyFailsWithDbAndLeavesTheFileAlone) {
    const auto& path = store.db_path();
    auto before = read_file(path);

    // The wrong key has the proper form, 64 hex digits, so it is refused because it does not
    // decrypt the file and not because of its format.
    auto other_key = std::string(64, 'f');
    auto reopened = store::Store::open_at(path, other_key);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().kind(), AppError::Kind::Db) << reopened.error().text();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(read_file(path) == before);
    EXPECT_FALSE(std::filesystem::exists(dir / "duradavuzida.db.enc-tmp"));

    // The derived-key path refuses it as well, at the first read.
    store::Store handle(path, other_key);
    // Getting the connection succeeds even with the wrong key, because SQLCipher does not check a
    // key until a page is read. The query below is what fails.
    auto conn = store::StoreProbe::conn(handle);
    ASSERT_TRUE(conn);
    auto read = conn->query_value<std::int64_t>("SELECT COUNT(*) FROM profile");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), AppError::Kind::Db);
}

// The 15-byte case is the SQLite header without its trailing NUL, one byte short of what marks a
// plaintext database. A file that is refused must keep its content, so that nothing is lost by
// trying to open it.
TEST(StoreOpen, FileStatesBeforeOpening) {
    struct Case {
        std::string why;
        std::string content;  // written to the database path; "-" for no file
        bool opens;
    };
    const Case cases[] = {
        {"no file: a new database", "-", true},
        {"an empty file is a new, empty database", "", true},
        {"a 15-byte file is neither plaintext nor encrypted", std::string("SQLite format 3"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        auto path = dir / "duradavuzida.db";
        if (c.content != "-") write_file(path, c.content);
        auto store = store::Store::open_at(path, TEST_KEY);
        EXPECT_EQ(store.has_value(), c.opens) << (store ? "" : store.error().text());
        if (!c.opens) {
            EXPECT_EQ(store.error().kind(), AppError::Kind::Db);
            EXPECT_TRUE(read_file(path) == c.content);
        }
    }
}

TEST(StoreOpen, LegacyPlaintextAtUserVersionThreeIsConvertedReconciledAndMigrated) {
    TempDir dir;
    auto path = dir / "duradavuzida.db";
    {
        // The block ends this connection before the store opens the same file.
        auto conn = legacy_database(path, 3);
        // Three profiles share one host and port: two without credentials, one with a padded user name.
        run_script(conn,
             "INSERT INTO profile (id, name, fingerprint_seed, proxy_scheme, proxy_host, proxy_port, proxy_username, "
             "proxy_password, created_at, updated_at) VALUES "
             "(1, 'a', 11111, 'http', '10.0.0.1', 8080, NULL, NULL, 1, 1),"
             "(2, 'b', 22222, '', '10.0.0.1', 8080, '', '  ', 1, 1),"
             "(5, 'c', 33333, 'http', '10.0.0.1', 8080, '  bob  ', 'pw', 1, 1),"
             "(6, 'd', 44444, 'http', '   ', 8080, NULL, NULL, 1, 1),"
             "(7, 'e', 55555, 'socks5', 'h', NULL, NULL, NULL, 1, 1);"
             "UPDATE profile SET uuid = '0190aaaa-0000-7000-8000-000000000001' WHERE id = 1;"
             "PRAGMA user_version = 3;");
    }
    // A stale temporary file must neither stop the new conversion nor survive it.
    write_file(dir / "duradavuzida.db.enc-tmp", "left over by an interrupted conversion");
    ASSERT_EQ(read_file(path).substr(0, 16), SQLITE_HEADER);

    // One open does three things in turn: it encrypts the file, turns user_version 3 into rows for
    // the migrations already applied, and runs the rest. The checks below find 16 rows and
    // user_version back at 0.
    auto store = open_test_store(path);
    EXPECT_NE(read_file(path).substr(0, 16), SQLITE_HEADER);
    EXPECT_FALSE(std::filesystem::exists(dir / "duradavuzida.db.enc-tmp"));

    auto conn = store::StoreProbe::conn(store);
    ASSERT_TRUE(conn);
    EXPECT_EQ(int_column(*conn, "PRAGMA user_version"), std::vector<std::int64_t>{0});
    EXPECT_EQ(int_column(*conn, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::int64_t>{16});

    // 0004: newest first.
    EXPECT_EQ(int_column(*conn, "SELECT position FROM profile ORDER BY id"), (std::vector<std::int64_t>{4, 3, 2, 1, 0}));
    // 0009: two library rows; the padded user name is trimmed; blank host or missing port means no proxy.
    EXPECT_EQ(text_column(*conn, "SELECT name || '|' || scheme || '|' || IFNULL(username, '-') || '|' || "
                                 "IFNULL(password, '-') FROM proxy ORDER BY id"),
              (std::vector<std::string>{"10.0.0.1:8080|http|-|-", "10.0.0.1:8080|http|bob|pw"}));
    // Prints one word per profile: the proxy's user name, '-' for a proxy without one, 'direct'
    // for no proxy. Profiles 1 and 2 share the proxy without credentials, since an empty scheme
    // counts as http and blank credentials as none; 5 uses bob's, and 6 and 7 have none.
    EXPECT_EQ(text_column(*conn, "SELECT IFNULL(p.username, CASE WHEN profile.proxy_id IS NULL THEN 'direct' ELSE '-' END) "
                                 "FROM profile LEFT JOIN proxy p ON p.id = "
                                 "profile.proxy_id ORDER BY profile.id"),
              (std::vector<std::string>{"-", "-", "bob", "direct", "direct"}));
    EXPECT_EQ(int_column(*conn, "SELECT COUNT(*) FROM profile WHERE proxy_id IS NULL"), std::vector<std::int64_t>{2});

    // The placeholder identities and the missing ones are filled; an existing one is kept.
    for (const auto& uuid : text_column(*conn, "SELECT uuid FROM proxy UNION ALL SELECT uuid FROM profile WHERE id != 1"))
        EXPECT_TRUE(is_uuid_v7(uuid)) << uuid;
    EXPECT_EQ(text_column(*conn, "SELECT uuid FROM profile WHERE id = 1"),
              std::vector<std::string>{"0190aaaa-0000-7000-8000-000000000001"});
}

TEST(StoreOpen, LegacyPlaintextAtUserVersionZeroKeepsItsProfileTable) {
    TempDir dir;
    auto path = dir / "duradavuzida.db";
    {
        // Only the first script has run and user_version is still 0, yet the profile table exists.
        // Opening must take that table over with its row instead of failing on it or starting
        // afresh.
        auto conn = legacy_database(path, 1);
        run_script(conn, "INSERT INTO profile (name, fingerprint_seed, created_at, updated_at) VALUES ('kept', 12345, 7, 7)");
    }
    auto store = open_test_store(path);
    auto conn = store::StoreProbe::conn(store);
    ASSERT_TRUE(conn);
    EXPECT_EQ(int_column(*conn, "SELECT COUNT(*) FROM schema_migrations"), std::vector<std::int64_t>{16});
    // Name and seed come from the old row, while webrtc_mode is the default of a column that a
    // later migration added.
    EXPECT_EQ(text_column(*conn, "SELECT name || ' ' || fingerprint_seed || ' ' || webrtc_mode FROM profile"),
              std::vector<std::string>{"kept 12345 real"});
    EXPECT_EQ(int_column(*conn, "SELECT COUNT(*) FROM status"), std::vector<std::int64_t>{5});

    // A second open finds nothing left to do.
    auto again = store::Store::open_at(path, TEST_KEY);
    ASSERT_OK(again);
}

TEST_F(NewStore, ConcurrentWritersWaitInsteadOfFailing) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 6;
    // Each thread appends only to its own vector, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<std::string> failures[THREADS];
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest is by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Names such as t2-5 are unique across threads and rounds, so no tag or config key
                // collides and a reported error comes from the locking.
                auto name = "t" + std::to_string(t) + "-" + std::to_string(i);
                auto check = [&](const auto& r) {
                    if (!r) failures[t].push_back(r.error().text());
                };
                check(store.set_config(name, "v"));
                check(store.insert_analytics_event("s", name, "{}"));
                auto tag = store.create_tag(name, "#fff");
                check(tag);
                if (tag) check(store.delete_tag(tag->id));
                check(store.prune_analytics_events(50));
            }
        });
    }
    for (auto& th : threads) th.join();
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty vector.
    for (int t = 0; t < THREADS; ++t) EXPECT_TRUE(failures[t].empty()) << failures[t].front();
    EXPECT_EQ(int_rows("SELECT COUNT(*) FROM app_config"), std::vector<std::int64_t>{THREADS * ROUNDS});
}

// Several copies of the application started at once on one data folder: they
// agree on one key and apply each migration once between them. Rounds run two
// at a time, each in a folder of its own, so only copies of one round race.
TEST(StoreOpen, ProcessesOpeningOneDataFolderAtOnceAllSucceed) {
    struct Case {
        // Null leaves the key to the key file, and the checks at the end read it from there.
        const char* env_key;
        std::size_t applied;  // migrations of an existing database; 0: no database yet
        std::string_view why;
    };
    const Case cases[] = {
        {nullptr, 0, "new folder, key file: one process makes it, the others read that one"},
        {TEST_KEY.c_str(), 0, "new folder, key from the environment: the migrations race"},
        {TEST_KEY.c_str(), 8, "a database of an older release: every process finds the same migrations pending"},
    };
    constexpr int PROCESSES = 3;
    constexpr int ROUNDS = 10;
    constexpr int ROUNDS_AT_ONCE = 2;
    // The folders lie in memory where there is some: the race is what this shows, and flushes to a busy disk
    // took most of its time.
    ScopedEnv memory("TMPDIR", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedEnv key("DURADAVUZIDA_DB_KEY", c.env_key);
        std::vector<std::unique_ptr<TempDir>> folders;
        for (int round = 0; round < ROUNDS; ++round) folders.push_back(std::make_unique<TempDir>("data"));
        // The path has to match the one Store::open() derives from XDG_DATA_HOME in the child;
        // otherwise the prepared database would be ignored and the checks would look at another
        // file.
        auto db_of = [&](int round) { return folders[round]->path() / "DuradAvuzida" / "duradavuzida.db"; };
        if (c.applied > 0) {
            // One older database, copied into every round's folder.
            const auto first = db_of(0);
            std::filesystem::create_directories(first.parent_path());
            {
                // The connection lives only in this block, so the database is closed before the
                // file is copied into the other folders.
                auto conn = passphrase_connection(first);
                // The bookkeeping table must exist before the versions are inserted. Each script
                // run is recorded by hand, so with 8 applied the processes find the other 8 of 16
                // pending.
                EXPECT_OK(store::migration::ensure_bookkeeping(conn));
                for (std::size_t i = 0; i < c.applied; ++i) {
                    const auto& m = store::migration::all()[i];
                    run_script(conn, std::string(m.up));
                    EXPECT_OK(conn.execute("INSERT INTO schema_migrations (version) VALUES (?)", m.version));
                }
            }
            for (int round = 1; round < ROUNDS; ++round) {
                std::filesystem::create_directories(db_of(round).parent_path());
                std::filesystem::copy_file(first, db_of(round));
            }
        }

        // A few rounds at a time: more copies at once would only wait longer for the processor while one of
        // them holds the database's lock. Child i of a batch is a copy of its round i / PROCESSES.
        for (int first = 0; first < ROUNDS; first += ROUNDS_AT_ONCE) {
            // The minimum keeps the last batch within the folders when ROUNDS is not a multiple of
            // ROUNDS_AT_ONCE.
            const int batch = std::min(ROUNDS_AT_ONCE, ROUNDS - first);
            // With 3 processes and a batch of 2 rounds there are 6 children: 0 to 2 open folder
            // `first`, and 3 to 5 open `first` + 1. The variable is set after the fork, so it
            // changes only that child's environment.
            auto failures = in_processes(PROCESSES * batch, [&](int child) -> Result<void> {
                ::setenv("XDG_DATA_HOME", folders[first + child / PROCESSES]->path().c_str(), 1);
                TRY(store::Store::open());
                return {};
            });
            EXPECT_EQ(failures, std::vector<std::string>{}) << "rounds from " << first;
        }

        std::vector<std::thread> checks;
        // One slot per round, sized up front: each checking thread assigns only its own element
        // and the vector never reallocates meanwhile.
        std::vector<std::string> found(ROUNDS);
        for (int round = 0; round < ROUNDS; ++round) {
            checks.emplace_back([&, round] {
                const auto db = db_of(round);
                const std::string db_key = c.env_key ? c.env_key : read_file(db.parent_path() / "db.key");
                auto store = store::Store::open_at(db, db_key);
                auto conn = store ? store::StoreProbe::conn(*store) : fail("no store");
                if (!conn) {
                    found[round] = conn.error().text();
                    return;
                }
                auto count = [&](const std::string& sql) {
                    const auto rows = int_column(*conn, sql);
                    return rows.empty() ? std::string("no") : std::to_string(rows[0]);
                };
                found[round] = count("SELECT COUNT(*) FROM schema_migrations") + " migrations, " +
                               count("SELECT COUNT(*) FROM status") + " statuses";
            });
        }
        for (auto& check : checks) check.join();
        // Every round must end with one row per migration and the five seeded statuses, whichever
        // process did the work. An error text in a slot fails the comparison and is printed with
        // it.
        EXPECT_EQ(found, std::vector<std::string>(ROUNDS, "16 migrations, 5 statuses"));
    }
}

TEST(StoreOpen, ConversionKeepsUserVersionAndContent) {
    TempDir dir;
    auto path = dir / "duradavuzida.db";
    {
        auto conn = legacy_database(path, 3);
        run_script(conn, "INSERT INTO profile (name, fingerprint_seed, created_at, updated_at) VALUES ('kept', 1, 1, 1);"
                   "PRAGMA user_version = 3;");
    }
    store::Store handle(path, TEST_KEY);
    // Calls the conversion step alone, because a full open also migrates and ends with
    // user_version 0. The number has to survive encryption, since it tells which migrations an old
    // database already has.
    ASSERT_TRUE(store::StoreProbe::encrypt_if_plaintext(handle));
    EXPECT_NE(read_file(path).substr(0, 16), SQLITE_HEADER);
    auto conn = passphrase_connection(path);
    EXPECT_EQ(int_column(conn, "PRAGMA user_version"), std::vector<std::int64_t>{3});
    EXPECT_EQ(text_column(conn, "SELECT name FROM profile"), std::vector<std::string>{"kept"});
    // An encrypted file is left alone.
    auto before = read_file(path);
    ASSERT_TRUE(store::StoreProbe::encrypt_if_plaintext(handle));
    EXPECT_TRUE(read_file(path) == before);
}

// The down scripts are never run by the application, but they must stay valid SQL for the schema they undo.
TEST_F(NewStore, DownScriptsUndoTheirUpScripts) {
    // Links a profile to a proxy and a tag so that the down scripts run over real rows and not
    // just empty tables.
    auto proxy = store.create_proxy({"p", "http", "h", 1, "u", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_OK(proxy);
    store::profile::ProfileInput in;
    in.name = "uses the proxy";
    in.proxy_id = proxy->id;
    in.tag_ids = {1};
    ASSERT_TRUE(store.create(in));
    auto conn = store::StoreProbe::conn(store).value();
    const auto& all = store::migration::all();
    ASSERT_EQ(all.size(), 16u);
    // Goes from newest to oldest, because each down script expects the schema its own up script
    // left.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        SCOPED_TRACE(std::string(it->name));
        ASSERT_FALSE(it->down.empty());
        run_script(conn, std::string(it->down));
        // Undoing this migration brings the proxy columns back into profile, filled from the
        // linked proxy row: host h, port 1 and user u give h:1:u. A NULL in one of them would make
        // the whole concatenation NULL.
        if (it->name == "0009_proxy_manager")
            EXPECT_EQ(text_column(conn, "SELECT proxy_host || ':' || proxy_port || ':' || proxy_username FROM profile"),
                      std::vector<std::string>{"h:1:u"});
    }
    // The two excluded tables belong to SQLite and to the migration bookkeeping; no down script
    // has to remove them.
    EXPECT_EQ(text_column(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN "
                                "('sqlite_sequence', 'schema_migrations')"),
              std::vector<std::string>{});
}
