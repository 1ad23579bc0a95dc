// The start-up clean-up against what can be found in a data folder: links
// planted where its folders belong, journals that cannot be read, and an
// import whose lay-out ran out of room.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tidy.hpp"
#include "base/paths.hpp"
#include "commands/import.hpp"
#include "logging/log.hpp"
#include "profile_files/import_journal.hpp"
#include "profile_files/profile_paths.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_NAME = "cookies.tmp-1-12-0-deadbeef";

std::string cookies_of(std::size_t row, std::size_t value_bytes = 1) {
    return nlohmann::json::array({{{"name", "sid"}, {"value", std::string(value_bytes, 'a' + row % 26)}}}).dump(2);
}

// Every file below `root` with its content (a link as its target), for a
// before-and-after comparison.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            out[name] = read_file(entry.path());
    }
    return out;
}

std::vector<std::string> journals_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".import-")) out.push_back(entry.path().filename().string());
    return out;
}

// A small file system of its own at `at`, when asked for and this process may mount one.
struct SmallDisk {
    fs::path at;
    bool mounted = false;
    SmallDisk(const fs::path& folder, bool wanted) : at(folder) {
        mounted = wanted && ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

// A data folder with its store; rows are committed under UUIDs of the test's choosing.
struct DataFolder {
    explicit DataFolder(bool small_disk = false) : disk(home.path(), small_disk) {}

    TempDir home{"home"};
    SmallDisk disk;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    fs::path dir = paths::app_data_dir().value();
    fs::path profiles = profile_files::profiles_dir().value();
    store::Store store = open_test_store(dir / "duradavuzida.db");

    static std::string uuid(std::size_t n) {
        auto digits = std::to_string(n);
        return "01890000-0000-7000-8000-" + std::string(12 - digits.size(), '0') + digits;
    }

    std::int64_t row(std::size_t n) {
        store::profile::ProfileInput input;
        input.name = "row " + std::to_string(n);
        return store.create_many({input}, {uuid(n)}).value().at(0);
    }

    // A journal as a kill leaves it: each row's "cookies.json", under its UUID.
    fs::path journal(std::string_view name, const std::vector<std::size_t>& rows) {
        nlohmann::json doc = nlohmann::json::object();
        for (auto n : rows) doc[uuid(n)]["cookies.json"] = cookies_of(n);
        const auto path = profiles / name;
        write_file(path, doc.dump());
        return path;
    }
};

std::vector<std::string> link_warnings(const logging::Capture& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.records())
        if (record.level == logging::Level::Warn && record.message.find("link") != std::string::npos)
            for (const auto& field : record.fields)
                if (field.name == "path") out.push_back(field.value);
    return out;
}

}  // namespace

// A link where a folder of the data folder belongs leads the start's writes
// and removals out of it: each is refused, named in the log and left alone.
TEST(StartTidy, ALinkInTheDataFolderIsNeitherFollowedNorWrittenThrough) {
    struct Case {
        std::string link;    // below the data folder
        bool folder = true;  // a link to a folder; else to a file
        std::string why;
    };
    const Case cases[] = {
        {"profiles", true, "the folder of all profiles"},
        {"profiles/1", true, "a profile's folder, where the recovery writes and the tidy removes"},
        {"profiles/1/data", true, "our files beside the engine's"},
        {"profiles/1/data/ext", true, "the staged extension"},
        {"profiles/1/data/xray", true, "the relay's configuration"},
        {"profiles/1/profile/Default", true, "the engine's profile"},
        {"profiles/1/cookies.json", false, "the file the recovery lays out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DataFolder data;
        TempDir outside{"outside"};
        ASSERT_EQ(data.row(1), 1);
        const auto link = data.dir / c.link;
        fs::create_directories(link.parent_path());
        if (c.link == "profiles") fs::remove_all(link);
        if (c.folder) {
            write_file(outside / std::string(TEMP_NAME), "theirs");
            write_file(outside / "notes.txt", "theirs");
            fs::create_directory_symlink(outside.path(), link);
        } else {
            write_file(outside / "cookies.json", "theirs");
            fs::create_symlink(outside / "cookies.json", link);
        }
        data.journal(".import-0a1b2c3d.journal", {1});
        const auto before = snapshot(outside.path());

        logging::Capture logs;
        app::tidy_data_folder(data.dir, data.store);

        EXPECT_EQ(snapshot(outside.path()), before) << "nothing outside the data folder changed";
        if (c.folder) {
            EXPECT_TRUE(fs::is_symlink(link)) << "the link itself stays";
            const auto warned = link_warnings(logs);
            EXPECT_NE(warned, std::vector<std::string>{}) << "the link is named in the log";
            for (const auto& path : warned) EXPECT_EQ(path, link.string()) << "only the link itself";
        } else {
            EXPECT_FALSE(fs::is_symlink(link)) << "the file replaces the link, not what it names";
            EXPECT_EQ(read_file(link), cookies_of(1));
        }
        if (c.link != "profiles") {
            EXPECT_EQ(journals_in(data.profiles), std::vector<std::string>{}) << "a refused file is not retried";
            EXPECT_EQ(fs::exists(data.profiles / "1" / "cookies.json"), c.link != "profiles/1")
                << "the row's file is laid out wherever its folder is real";
        }
    }
}

// A journal the start cannot read as its own is set aside under a name that
// says why, the start goes on, and the journals beside it are still finished.
TEST(StartTidy, AJournalThatCannotBeReadIsSetAsideAndTheOthersAreFinished) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string suffix;
        std::string reason;  // how the logged reason starts
        std::string why;
    };
    const auto whole = nlohmann::json::object({{DataFolder::uuid(1), {{"cookies.json", cookies_of(1)}}}}).dump();
    // The writer keys its rows by UUID, so only a hand-made text names one twice.
    const auto rows_of = [](const std::vector<std::size_t>& rows, std::string_view files) {
        std::string text = "{";
        for (auto n : rows) text += (text.size() > 1 ? ",\"" : "\"") + DataFolder::uuid(n) + "\":{" + std::string(files) + "}";
        return text + "}";
    };
    std::vector<std::size_t> far_apart{1};
    // Past the 65,536 rows the start looks up at once.
    for (std::size_t n = 100; n < 100 + 70'000; ++n) far_apart.push_back(n);
    far_apart.push_back(1);
    const Case cases[] = {
        {".import-00000001.journal", [](const fs::path& p) { write_file(p, ""); }, ".unreadable", "does not parse",
         "empty"},
        {".import-00000002.journal", [&](const fs::path& p) { write_file(p, whole.substr(0, whole.size() / 2)); },
         ".unreadable", "does not parse", "cut short"},
        {".import-00000003.journal", [](const fs::path& p) { write_file(p, std::string("\x00\xff{[\"", 5)); },
         ".unreadable", "does not parse", "no JSON"},
        {".import-00000004.journal", [](const fs::path& p) { write_file(p, "[1, 2]"); }, ".unreadable",
         "not an object", "JSON, but not the writer's object"},
        {".import-00000005.journal",
         [](const fs::path& p) {
             // Sparse: its size says it is too large without the bytes on disk.
             write_file(p, "");
             fs::resize_file(p, profile_files::MAX_JOURNAL_BYTES + 1);
         },
         ".too-large", "larger than", "over the bound"},
        {".import-00000006.journal",
         [](const fs::path& p) {
             write_file(p, "");
             fs::resize_file(p, profile_files::MAX_JOURNAL_BYTES);
         },
         ".unreadable", "does not parse", "at the bound: read, and it is no JSON"},
        {".import-00000007.journal",
         [&](const fs::path& p) { write_file(p, rows_of({1, 1}, R"("cookies.json":"[]")")); }, ".unreadable",
         "committed row " + DataFolder::uuid(1) + " recurs", "a committed row back to back"},
        {".import-00000008.journal",
         [&](const fs::path& p) { write_file(p, rows_of({1, 3, 1}, R"("cookies.json":"[]")")); }, ".unreadable",
         "committed row " + DataFolder::uuid(1) + " recurs", "a committed row again after another"},
        {".import-00000009.journal",
         [&](const fs::path& p) { write_file(p, rows_of(far_apart, R"("cookies.json":"[]")")); }, ".unreadable",
         "committed row " + DataFolder::uuid(1) + " recurs", "a committed row again thousands of rows on"},
        {".import-0000000a.journal",
         [&](const fs::path& p) { write_file(p, rows_of({1}, R"("cookies.json":"[]","cookies.json":"[1]")")); },
         ".unreadable", "a file of committed row " + DataFolder::uuid(1) + " recurs", "one file of a row twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DataFolder data;
        data.row(1);
        data.row(2);
        const auto bad = data.profiles / c.name;
        c.make(bad);
        const auto size = fs::file_size(bad);
        data.journal(".import-0a1b2c3d.journal", {2});

        logging::Capture logs;
        app::tidy_data_folder(data.dir, data.store);

        EXPECT_FALSE(fs::exists(bad));
        const auto aside = data.profiles / (c.name + c.suffix);
        ASSERT_TRUE(fs::is_regular_file(aside)) << "set aside, not dropped";
        EXPECT_EQ(fs::file_size(aside), size);
        const auto warned = logs.matching("import: journal set aside");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].level, logging::Level::Warn);
        EXPECT_EQ(warned[0].fields.at(0).value, aside.string());
        EXPECT_TRUE(warned[0].fields.at(1).value.starts_with(c.reason)) << warned[0].fields.at(1).value;
        EXPECT_EQ(journals_in(data.profiles), std::vector<std::string>{c.name + c.suffix}) << "the good one finished";
        EXPECT_EQ(read_file(data.profiles / "2" / "cookies.json"), cookies_of(2));
        EXPECT_FALSE(fs::exists(data.profiles / "1")) << "nothing of the set-aside journal laid out";

        app::tidy_data_folder(data.dir, data.store);
        EXPECT_TRUE(fs::is_regular_file(aside)) << "a set-aside journal is left for the user";
    }
}

// Anything but a regular file at a journal's name is set aside as it is, never
// opened: opening a FIFO can wait for a writer, a device does what its driver
// does, a link leads out of the folder. It warns once, not at every start.
TEST(StartTidy, AJournalThatIsNoRegularFileIsSetAsideUnopened) {
    struct Case {
        std::string what;
        // Makes the thing at `at`; answers the inode whose opening would show, or empty when it cannot be made.
        std::function<fs::path(const fs::path& at, const fs::path& outside)> make;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const fs::path& at, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0 ? at : fs::path(); }},
        {"a link to a journal outside",
         [](const fs::path& at, const fs::path& outside) {
             const auto theirs = outside / "theirs.journal";
             write_file(theirs, nlohmann::json::object({{DataFolder::uuid(1), {{"cookies.json", "[]"}}}}).dump());
             fs::create_symlink(theirs, at);
             return theirs;
         }},
        {"a device (the null device's numbers)",
         [](const fs::path& at, const fs::path&) {
             return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? at : fs::path();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder data;
        TempDir outside{"outside"};
        data.row(1);
        data.row(2);
        const auto at = data.profiles / ".import-00000001.journal";
        const auto watched = c.make(at, outside.path());
        if (watched.empty()) {
            std::printf("skipped: %s cannot be made here (%s)\n", c.what.c_str(), std::strerror(errno));
            continue;
        }
        const auto kind = fs::symlink_status(at).type();
        data.journal(".import-0a1b2c3d.journal", {2});
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        ASSERT_GE(::inotify_add_watch(opens, watched.c_str(), IN_OPEN), 0);

        logging::Capture logs;
        app::tidy_data_folder(data.dir, data.store);
        app::tidy_data_folder(data.dir, data.store);

        char events[4096];
        EXPECT_LT(::read(opens, events, sizeof events), 0) << "opened";
        ::close(opens);
        const auto aside = data.profiles / ".import-00000001.journal.unreadable";
        EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::not_found);
        EXPECT_EQ(fs::symlink_status(aside).type(), kind) << "set aside as it is";
        std::vector<logging::Record> warned;
        for (const auto& record : logs.records())
            if (record.level == logging::Level::Warn) warned.push_back(record);
        ASSERT_EQ(warned.size(), 1u) << "one line over two starts";
        EXPECT_EQ(warned[0].message, "import: journal set aside");
        EXPECT_EQ(warned[0].fields.at(0).value, aside.string());
        EXPECT_EQ(read_file(data.profiles / "2" / "cookies.json"), cookies_of(2)) << "the journal beside it finished";
        EXPECT_FALSE(fs::exists(data.profiles / "1" / "cookies.json")) << "nothing of it laid out";
    }
}

namespace {

// Runs the start's clean-up in a child whose address space may grow by
// `headroom` only; answers whether it laid out the journal's row and removed it.
bool tidies_within(DataFolder& data, std::size_t headroom) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::size_t kib = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) kib = std::stoul(line.substr(7));
        const rlimit cap{kib * 1024 + headroom, kib * 1024 + headroom};
        ::setrlimit(RLIMIT_AS, &cap);
        app::tidy_data_folder(data.dir, data.store);
        const bool done = journals_in(data.profiles).empty() &&
                          fs::exists(data.profiles / "1" / "cookies.json") &&
                          read_file(data.profiles / "1" / "cookies.json") == cookies_of(1);
        ::_exit(done ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Reading a journal costs what its largest file does, whatever else it holds:
// a document of many small values, read as a tree, took gigabytes.
TEST(StartTidy, AJournalWithinTheBoundIsLaidOutInLittleMemory) {
    struct Case {
        std::string why;
        std::function<std::string()> rest;  // JSON text of another member of the journal's object
    };
    const Case cases[] = {
        {"32 MiB of empty arrays",
         [] {
             std::string arrays = R"("empty":[)";
             for (std::size_t i = 0; i < (32u << 20) / 3; ++i) arrays += "[],";
             arrays += "[]]";
             return arrays;
         }},
        {"2 MiB of keys given again and again under a long key",
         [] {
             std::string repeats = "\"" + std::string(100'000, 'k') + "\":{";
             for (std::size_t i = 0; i < (2u << 20) / 6; ++i) repeats += R"("a":0,)";
             repeats += R"("a":0})";
             return repeats;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DataFolder data;
        data.row(1);
        const auto row = nlohmann::json::object({{DataFolder::uuid(1), {{"cookies.json", cookies_of(1)}}}}).dump();
        auto text = row.substr(0, row.size() - 1) + "," + c.rest() + "}";
        ASSERT_LT(text.size(), profile_files::MAX_JOURNAL_BYTES);
        write_file(data.profiles / ".import-0a1b2c3d.journal", text);
        text = {};
        EXPECT_TRUE(tidies_within(data, 192u << 20));
    }
}

namespace {

std::function<void(std::string_view)> g_at_stage;

void at_stage(std::string_view stage) {
    if (g_at_stage) g_at_stage(stage);
}

struct StageHook {
    explicit StageHook(std::function<void(std::string_view)> fn) {
        g_at_stage = std::move(fn);
        profile_files::set_import_stage_hook(at_stage);
    }
    ~StageHook() {
        profile_files::set_import_stage_hook(nullptr);
        g_at_stage = nullptr;
    }
};

std::vector<commands::ProfileImportItem> rows(std::size_t n, std::size_t large_every = 0) {
    std::vector<commands::ProfileImportItem> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].input.name = "row " + std::to_string(i);
        const bool large = large_every && i % large_every == 1;
        out[i].cookies_json = nlohmann::json::parse(cookies_of(i, large ? 64 * 1024 : 1)).dump();
    }
    return out;
}

// Every row of the batch has its own file, and no journal is left.
void expect_laid_out(const DataFolder& data, std::size_t n, std::size_t large_every = 0) {
    auto listed = data.store.list().value();
    ASSERT_EQ(listed.size(), n);
    for (const auto& profile : listed) {
        const auto row = static_cast<std::size_t>(std::stoul(profile.name.substr(4)));
        const bool large = large_every && row % large_every == 1;
        const auto path = data.profiles / std::to_string(profile.id) / "cookies.json";
        ASSERT_TRUE(fs::is_regular_file(path)) << profile.name;
        EXPECT_EQ(read_file(path), cookies_of(row, large ? 64 * 1024 : 1)) << profile.name;
    }
    EXPECT_EQ(journals_in(data.profiles), std::vector<std::string>{});
}

// Fills the file system of `folder` but for about `pages` pages.
void fill_but(const fs::path& folder, std::size_t pages) {
    const auto filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(64 * 1024, 'f');
    off_t size = 0;
    for (;;) {
        const auto wrote = ::write(fd, chunk.data(), chunk.size());
        if (wrote <= 0) break;
        size += wrote;
    }
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(pages * 4096)), 0);
    ::close(fd);
}

}  // namespace

// The journal is the only copy of the files a full disk kept from their
// folders: it stays, and the next start with room lays them out. Without a
// small disk of its own the test runs out of room through a file-size limit.
TEST(ImportLayOut, AFullDiskKeepsTheJournalForTheNextStartWithRoom) {
    constexpr std::size_t n = 8;
    DataFolder data(true);
    const bool disk = data.disk.mounted;
    const std::size_t large_every = disk ? 0 : 2;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    commands::ImportReport report{};
    {
        StageHook hook([&](std::string_view stage) {
            if (stage != "committed") return;
            if (disk) {
                fill_but(data.dir, 4);
            } else {
                rlimit capped = before;
                capped.rlim_cur = 16 * 1024;
                ::setrlimit(RLIMIT_FSIZE, &capped);
            }
        });
        report = commands::import_profiles(data.store, rows(n, large_every)).value();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    fs::remove(data.dir / "filler");

    EXPECT_EQ(report.created, n);
    EXPECT_GT(report.cookie_failures, 0u) << "the disk ran out of room part way";
    EXPECT_LT(report.cookie_failures, n);
    EXPECT_EQ(journals_in(data.profiles).size(), 1u) << "the journal stays";

    app::tidy_data_folder(data.dir, data.store);
    expect_laid_out(data, n, large_every);
}

// A flush that fails after the files are in place: none of them counts as
// failed, and the journal stays until a start has them on disk.
TEST(ImportLayOut, AFailedFlushKeepsTheJournalAndCountsNoFileInPlaceAsFailed) {
    constexpr std::size_t n = 4;
    DataFolder data;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    commands::ImportReport report{};
    {
        // The flush opens the profiles folder: with no descriptor left, it fails.
        StageHook hook([&](std::string_view stage) {
            if (stage != "laid-out") return;
            rlimit none = before;
            none.rlim_cur = 0;
            ::setrlimit(RLIMIT_NOFILE, &none);
        });
        report = commands::import_profiles(data.store, rows(n)).value();
        ::setrlimit(RLIMIT_NOFILE, &before);
    }
    EXPECT_EQ(report.created, n);
    EXPECT_EQ(report.cookie_failures, 0u);
    EXPECT_EQ(journals_in(data.profiles).size(), 1u) << "the journal stays";

    app::tidy_data_folder(data.dir, data.store);
    expect_laid_out(data, n);
}
