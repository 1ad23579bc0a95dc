// The executable itself, started as the user would start it, in the test's
// temporary home: start-up failures end it with one message and status 101
// before any window opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/process.hpp"
#include "sql/db.hpp"
#include "store/probe.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* db_key;         // DURADAVUZIDA_DB_KEY, or none
    bool data_dir_is_a_file;    // XDG_DATA_HOME points at a plain file
    std::string expected;       // the start of standard error
    std::string_view why;
};

// Each case runs the real program as a child and differs from a normal start in one setting,
// either the key or the data folder.
TEST(Startup, StoreThatCannotOpenEndsWithItsMessageAndStatus101) {
    const fs::path home = std::getenv("HOME");
    const fs::path blocker = home / "not-a-folder";
    // The temporary stream closes at the end of this statement, so the file exists before any
    // child starts. No directory can be made below a plain file, not even by root, whom permission
    // bits would not stop.
    std::ofstream(blocker) << "x";
    const Case cases[] = {
        {"not-a-key", false,
         "failed to open profile store: Msg(\"DURADAVUZIDA_DB_KEY must be 64 lowercase hex chars\")",
         "a key that is not 64 hex digits"},
        {nullptr, true, "failed to open profile store: ", "no data folder can be made: the store is where it stops"},
    };
    // Copied, because the setenv calls below may invalidate the pointer getenv returned.
    const std::string data_home = std::getenv("XDG_DATA_HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        setenv("XDG_DATA_HOME", c.data_dir_is_a_file ? (blocker / "data").c_str() : data_home.c_str(), 1);
        // Children never inherit the key variable, so it goes through env(1).
        std::vector<std::string> args;
        // env reads leading NAME=value arguments as assignments and the first other one as the
        // command, so the key has to come before the executable.
        if (c.db_key) args.push_back(std::string("DURADAVUZIDA_DB_KEY=") + c.db_key);
        args.push_back(DURADAVUZIDA_EXECUTABLE);
        auto out = desktop::run_captured("/usr/bin/env", args);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->status.code, 101);
        EXPECT_TRUE(out->stderr_text.find(c.expected) != std::string::npos) << out->stderr_text;
        // In the second case this also catches a fallback to the default folder under HOME.
        EXPECT_FALSE(fs::exists(home / ".local/share/DuradAvuzida/duradavuzida.db"));
    }
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
}

TEST(Startup, AgentPortThatCannotBeReadEndsWithItsMessageAndStatus101) {
    const fs::path home = std::getenv("HOME");
    // 64 lowercase hex digits pass the key check. The child gets the same key, so it gets past the
    // store and fails later.
    const std::string key(64, 'a');
    const auto db = fs::path(std::getenv("XDG_DATA_HOME")) / "DuradAvuzida" / "duradavuzida.db";
    fs::create_directories(db.parent_path());
    {
        // The enclosing block closes the connection and the store before the child opens the same
        // file.
        auto store = store::Store::open_at(db, key);
        ASSERT_TRUE(store) << store.error().text();
        auto conn = store::StoreProbe::conn(*store);
        ASSERT_TRUE(conn);
        // Without IF EXISTS the drop fails on a missing table, so it also proves that open_at
        // created it.
        ASSERT_TRUE(conn->exec_script("DROP TABLE app_config"));
    }
    auto out = desktop::run_captured("/usr/bin/env", {"DURADAVUZIDA_DB_KEY=" + key, DURADAVUZIDA_EXECUTABLE});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->status.code, 101);
    // The first text names the start-up stage that failed, the second SQLite's cause; whatever
    // stands between them is left open.
    EXPECT_NE(out->stderr_text.find("failed to init MCP hub: Db("), std::string::npos) << out->stderr_text;
    EXPECT_NE(out->stderr_text.find("no such table: app_config"), std::string::npos) << out->stderr_text;
}

}  // namespace
