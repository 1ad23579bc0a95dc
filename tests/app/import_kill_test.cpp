// An import killed with SIGKILL at any point, followed by the start-up clean-up:
// the rows and their files agree, and nothing of the import's journal or of an
// interrupted atomic write is left in the data folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tidy.hpp"
#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"
#include "commands/import.hpp"
#include "profile_files/import_journal.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string g_kill_at;

void kill_at_stage(std::string_view stage) {
    if (stage == g_kill_at) ::kill(::getpid(), SIGKILL);
}

std::string cookies_of(std::size_t row) {
    return nlohmann::json::array({{{"name", "sid"}, {"value", "v" + std::to_string(row)}, {"domain", "a.example"}}})
        .dump();
}
std::string origins_of(std::size_t row) {
    return nlohmann::json::array({{{"origin", "https://a.example"}, {"localStorage", {{{"name", "k"}, {"value", std::to_string(row)}}}}}})
        .dump();
}

// Rows named "row <n>"; every row has cookies, every third origins too.
std::vector<commands::ProfileImportItem> rows(std::size_t n) {
    std::vector<commands::ProfileImportItem> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].input.name = "row " + std::to_string(i);
        out[i].cookies_json = cookies_of(i);
        if (i % 3 == 0) out[i].origins_json = origins_of(i);
    }
    return out;
}

std::string pretty(const std::string& text) { return nlohmann::json::parse(text).dump(2); }

// A data folder and its store, with leftovers of earlier kills planted in it.
struct DataFolder {
    TempDir home{"home"};
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    fs::path dir = paths::app_data_dir().value();
    fs::path db = dir / "duradavuzida.db";
    store::Store store = open_test_store(db);

    DataFolder() {
        // Temporary siblings other runs (other pids) left, and a file that only looks like one.
        fs::create_directories(dir / "profiles" / "77" / "data" / "ext");
        write_file(dir / "mcp.tmp-999999-8-4-0123abcd", "{");
        write_file(dir / "profiles" / "77" / "cookies.tmp-1-12-0-deadbeef", "[");
        write_file(dir / "profiles" / "77" / "data" / "ext" / "vorne-config.tmp-42-18-7-00ff00ff", "{");
        write_file(dir / "profiles" / "77" / "notes.tmp-keep", "mine");
    }

    // Runs the import in a child process; `kill_after` ends it from outside
    // that long after it began, `g_kill_at` from inside at a named stage.
    int run_import(std::size_t n, std::optional<std::chrono::microseconds> kill_after) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            profile_files::set_import_stage_hook(kill_at_stage);
            auto items = rows(n);
            auto child_store = store::Store::open_at(db, TEST_KEY);
            (void)!::write(ready[1], "x", 1);
            auto done = child_store ? commands::import_profiles(*child_store, std::move(items))
                                    : Result<commands::ImportReport>(fail("no store"));
            ::_exit(done && done->cookie_failures == 0 ? 0 : 3);
        }
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // Rows and files agree after the clean-up of the next start: all rows or
    // none, each with exactly its own files; no journal or temporary file anywhere.
    std::size_t check_after_start(std::size_t n) {
        app::tidy_data_folder(dir, store);
        auto listed = store.list().value();
        EXPECT_TRUE(listed.empty() || listed.size() == n) << listed.size() << " of " << n << " rows";
        for (const auto& profile : listed) {
            auto row = static_cast<std::size_t>(std::stoul(profile.name.substr(4)));
            auto p = ProfilePaths::for_id(profile.id).value();
            EXPECT_TRUE(fs::is_regular_file(p.cookies_path)) << profile.name;
            if (fs::is_regular_file(p.cookies_path))
                EXPECT_EQ(read_file(p.cookies_path), pretty(cookies_of(row))) << profile.name;
            EXPECT_EQ(fs::exists(p.origins_path), row % 3 == 0) << profile.name;
            if (row % 3 == 0) EXPECT_EQ(read_file(p.origins_path), pretty(origins_of(row))) << profile.name;
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".import-") || paths::is_temp_sibling(name)) left.push_back(entry.path().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(read_file(dir / "profiles" / "77" / "notes.tmp-keep"), "mine") << "only our own temporary names go";
        return listed.size();
    }
};

}  // namespace

TEST(ImportKilled, AtEachStageTheNextStartCompletesOrUndoesIt) {
    constexpr std::size_t n = 40;
    struct Case {
        std::string stage;
        std::size_t rows_after;
        std::string_view why;
    };
    const Case cases[] = {
        {"staged", 0, "journal on disk, rows not committed: the journal goes"},
        {"committed", n, "rows committed, no file laid out yet: every file comes from the journal"},
        {"renamed-half", n, "half the files laid out: the journal gives the other half"},
        {"laid-out", n, "every file laid out, the journal not yet removed: it goes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DataFolder data;
        g_kill_at = c.stage;
        int status = data.run_import(n, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the import ended before " << c.stage;
        EXPECT_EQ(data.check_after_start(n), c.rows_after);
    }
}

TEST(ImportKilled, AtRandomPointsOfALargeImportWithCookies) {
    constexpr std::size_t n = 2000;
    g_kill_at.clear();
    // One whole import gives the span the kills are spread over.
    DataFolder whole;
    auto started = std::chrono::steady_clock::now();
    int status = whole.run_import(n, std::nullopt);
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(whole.check_after_start(n), n);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::int64_t> point(0, span.count());
    std::map<std::size_t, int> outcomes;
    for (int run = 0; run < 4; ++run) {
        DataFolder data;
        const auto after = std::chrono::microseconds(point(random));
        SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us of " + std::to_string(span.count()));
        data.run_import(n, after);
        ++outcomes[data.check_after_start(n)];
    }
    for (const auto& [rows_after, times] : outcomes) std::printf("%zu rows after the kill: %d runs\n", rows_after, times);
}
