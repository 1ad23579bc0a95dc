// The signed self-update through the real executable: a loopback https feed
// behind a test CA, releases signed with a test minisign key, and a stub
// release program that answers the version probe with 0.3.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "support/http_stub.hpp"
#include "support/other_user.hpp"
#include "support/page_client.hpp"
#include "support/peers.hpp"
#include "support/tls_front.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view NOT_UPDATABLE = "This copy was not installed as an updatable application.";
constexpr std::string_view MISMATCH = "update signature does not match the offered version";
constexpr int CHANNEL = 7;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::string bytes(in ? fs::file_size(path, ec) : 0, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a command printed, without its last line end.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void run(const std::vector<std::string>& argv) { ASSERT_EQ(testsupport::run_to_end(argv), 0) << argv[0]; }

// The update lock as an earlier version left it, readable by all, in a home another user can reach.
fs::path readable_lock(const fs::path& root, const fs::path& home) {
    fs::permissions(home, fs::perms(0755));
    const auto lock = root / ".update-lock";
    write_file(lock, "");
    fs::permissions(lock, fs::perms(0644));
    return lock;
}

const std::string RELEASE_SCRIPT = TEST_SOURCE_DIR "/support/update-release";

// A minisign key pair without a password.
struct Key {
    fs::path secret;
    std::string public_base64;  // the public key file in base64, as the build setting holds it
};
Key make_key(const fs::path& dir) {
    Key key{dir / "key.sec", output_of("bash '" + RELEASE_SCRIPT + "' key '" + dir.string() + "'")};
    EXPECT_FALSE(key.public_base64.empty());
    return key;
}

// Every entry below `root` with its kind and content, to tell whether anything changed. Files
// larger than 1 MiB (the application's own executable) by inode, size and time of change: a
// rewrite or a replacement changes those, and reading them each time would cost seconds.
std::string snapshot(const fs::path& root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->file_size() > (1u << 20)) {
            struct stat st {};
            ::stat(it->path().c_str(), &st);
            lines.push_back(rel + " inode " + std::to_string(st.st_ino) + " size " + std::to_string(st.st_size) +
                            " changed " + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec));
        } else if (it->is_regular_file()) {
            lines.push_back(rel + " " + std::to_string(std::hash<std::string>{}(read_all(it->path()))));
        } else {
            lines.push_back(rel + "/");
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

struct ReleaseOptions {
    std::string comment;          // the trusted comment; empty: the right one
    const Key* key = nullptr;     // the signing key; none: the feed's
    bool tamper = false;          // a byte changed after signing
    bool escaping_link = false;   // resources/out -> far above the version folder
    std::string probed_version;   // what the stub reports; empty: 0.3.1
};

// The feed: a manifest and the release files behind https.
class Feed {
public:
    explicit Feed(const fs::path& dir)
        : dir_(dir), key_(make_key(dir / "key")), stub_([this](const testsupport::HttpStub::Request& r) { return answer(r); }),
          front_(stub_.port(), dir / "tls") {}

    // Builds, signs and offers a release of 0.3.1 (or of `version` in the manifest).
    std::string offer(const std::string& name, const ReleaseOptions& options = {}, const std::string& version = "0.3.1") {
        const auto archive = dir_ / name;
        const auto& key = options.key ? *options.key : key_;
        std::vector<std::string> argv = {"bash", RELEASE_SCRIPT, "make", archive.string(), UPDATE_STUB, key.secret.string()};
        if (!options.comment.empty()) argv.insert(argv.end(), {"--comment", options.comment});
        if (options.tamper) argv.push_back("--tamper");
        if (options.escaping_link) argv.push_back("--escaping-link");
        if (!options.probed_version.empty()) argv.insert(argv.end(), {"--probed-version", options.probed_version});
        run(argv);
        nlohmann::json manifest = {
            {"version", version},
            {"notes", "Faster starts.\nFewer clicks."},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", front_.url("/files/" + name)},
                {"signature", output_of("base64 -w0 '" + archive.string() + ".minisig'")}}}}}};
        std::lock_guard lock(mutex_);
        manifest_ = manifest.dump();
        return name;
    }
    void hold_checks(std::chrono::milliseconds hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // Until released, a release file is answered only after the release: its download stays running.
    void hold_files(bool held) {
        {
            std::lock_guard lock(mutex_);
            files_held_ = held;
        }
        released_.notify_all();
    }
    const Key& key() const { return key_; }
    std::uintmax_t size_of(const std::string& name) const { return fs::file_size(dir_ / name); }
    testsupport::HttpStub& stub() { return stub_; }

    // The application's environment for this feed.
    void export_to_environment() const {
        setenv("DURADAVUZIDA_UPDATE_URL", front_.url("/feed/{{target}}-{{arch}}/{{current_version}}").c_str(), 1);
        setenv("DURADAVUZIDA_UPDATE_PUBKEY", key_.public_base64.c_str(), 1);
        setenv("DURADAVUZIDA_UPDATE_CA_FILE", front_.ca_file().c_str(), 1);
    }

private:
    testsupport::HttpStub::Reply answer(const testsupport::HttpStub::Request& request) {
        std::string manifest;
        std::chrono::milliseconds hold{0};
        {
            std::lock_guard lock(mutex_);
            manifest = manifest_;
            hold = hold_;
        }
        if (request.target == "/feed/linux-x86_64/0.3.0") {
            std::this_thread::sleep_for(hold);
            return {200, {{"Content-Type", "application/json"}}, manifest};
        }
        if (request.target.starts_with("/files/")) {
            {
                // Bounded for a hang only; the download's own stall limit is 30 s.
                std::unique_lock lock(mutex_);
                released_.wait_for(lock, std::chrono::seconds(60), [this] { return !files_held_; });
            }
            auto bytes = read_all(dir_ / request.target.substr(7));
            testsupport::HttpStub::Reply reply{200, {{"Content-Type", "application/gzip"}}, {}};
            // Pieces apart in time, so that the progress has several steps.
            for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 6 + 1)
                reply.chunks.push_back(bytes.substr(at, bytes.size() / 6 + 1));
            reply.gap = std::chrono::milliseconds(30);
            return reply;
        }
        return {404, {}, "not found"};
    }

    fs::path dir_;
    Key key_;
    testsupport::HttpStub stub_;
    testsupport::TlsFront front_;
    std::mutex mutex_;
    std::string manifest_ = R"({"version":"0.3.0","platforms":{}})";
    std::chrono::milliseconds hold_{0};
    bool files_held_ = false;
    std::condition_variable released_;
};

// A copy of the application serving its interface on the loopback interface.
struct Copy {
    Copy(const fs::path& executable, const fs::path& log) : log(log) {
        setenv("DURADAVUZIDA_SERVE_UI", "127.0.0.1:0", 1);
        process = std::make_unique<testsupport::AppProcess>(std::vector<std::string>{executable.string()}, log);
        unsetenv("DURADAVUZIDA_SERVE_UI");
        url = testsupport::wait_for_address(log);
    }
    fs::path log;
    std::unique_ptr<testsupport::AppProcess> process;
    std::string url;
};

// The feed, and an updatable installation of this build laid out by the script at <home>/app.
struct Installation {
    explicit Installation(const fs::path& home) : feed(home / "feed"), root(home / "app") {
        feed.export_to_environment();
        executable = output_of("'" + std::string(LAYOUT_SCRIPT) + "' '" + root.string() + "' '" + BUILD_DIR + "'");
    }
    Feed feed;
    fs::path root;
    fs::path executable;  // what the script printed
};

TEST(Update, OnlyANewerVersionIsOfferedAndACopyOutsideAnInstallationDoesNotInstall) {
    const fs::path home = std::getenv("HOME");
    Feed feed(home / "feed");
    feed.export_to_environment();
    Copy copy(DURADAVUZIDA_EXECUTABLE, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    testsupport::PageClient page(copy.url);

    struct Case {
        std::string version;
        bool offered;
        std::string_view why;
    };
    const Case cases[] = {
        {"0.3.0", false, "the running version itself"},
        {"0.2.9", false, "an older one"},
        {"0.3.1-rc.1", true, "a pre-release of a newer one"},
        {"0.3.1", true, "a newer one"},
    };
    nlohmann::json last;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        feed.offer("duradavuzida-" + c.version + ".tar.gz", {}, c.version);
        last = page.call("plugin:updater|check", nlohmann::json::object());
        ASSERT_TRUE(last["ok"].get<bool>()) << last.dump() << read_all(copy.log);
        if (!c.offered) {
            EXPECT_TRUE(last["value"].is_null()) << last.dump();
            continue;
        }
        const auto& update = last["value"];
        EXPECT_TRUE(update["rid"].is_number_unsigned());
        EXPECT_EQ(update["currentVersion"], "0.3.0");
        EXPECT_EQ(update["version"], c.version);
        EXPECT_EQ(update["body"], "Faster starts.\nFewer clicks.");
        EXPECT_EQ(update["date"], "2026-12-01T00:00:00Z");
        EXPECT_EQ(update["rawJson"]["version"], c.version);
    }

    auto refused = page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", last["value"]["rid"]}});
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], NOT_UPDATABLE);
    EXPECT_TRUE(page.deliveries().empty()) << "nothing was downloaded";

    // A feed that holds the check does not hold the page's other calls: they answer before it does.
    feed.hold_checks(std::chrono::seconds(5));
    const auto requests = feed.stub().requests().size();
    const int held = page.send("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(feed.stub().wait_for_requests(requests + 1));
    for (int i = 0; i < 3; ++i) {
        auto listed = page.call("profiles_list", nlohmann::json::object());
        EXPECT_TRUE(listed["ok"].get<bool>()) << listed.dump();
    }
    EXPECT_FALSE(page.answered(held)) << "the lists waited for the held check";
    EXPECT_TRUE(page.wait(held)["ok"].get<bool>()) << "the held check answers in the end";

    // A version that could not name its folder is no offer, however long.
    feed.hold_checks(std::chrono::milliseconds(0));
    feed.offer("duradavuzida-long.tar.gz", {}, "0.3.1-" + std::string(200'000, 'a'));
    auto unplain = page.call("plugin:updater|check", nlohmann::json::object());
    EXPECT_FALSE(unplain["ok"].get<bool>());
    EXPECT_EQ(unplain["value"], "the update feed offers a version that is not a plain semantic version");
}

TEST(Update, InstallsTheSignedReleaseOnceAndRestartsIntoIt) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    auto& feed = installation.feed;
    const auto& root = installation.root;
    ASSERT_EQ(installation.executable, root / "current" / "duradavuzida");
    const auto record = home / "ran.txt";
    setenv("DURADAVUZIDA_STUB_RECORD", record.c_str(), 1);
    Copy copy(installation.executable, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    testsupport::PageClient page(copy.url);

    const auto name = feed.offer("duradavuzida-0.3.1-linux-x86_64.tar.gz");
    auto checked = page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(checked["ok"].get<bool>() && checked["value"].is_object()) << checked.dump();
    const auto rid = checked["value"]["rid"];

    const int first = page.send("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", rid}});
    const int second = page.send("plugin:updater|download_and_install", {{"onEvent", CHANNEL + 1}, {"rid", rid}});
    auto refused = page.wait(second);
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], "an update is already being installed");
    auto installed = page.wait(first);
    ASSERT_TRUE(installed["ok"].get<bool>()) << installed.dump() << read_all(copy.log);

    // The channel: "Started" with the size, progress summing to it, "Finished" last, indexed in order.
    std::vector<nlohmann::json> events;
    for (const auto& d : page.deliveries()) {
        ASSERT_EQ(d["callback"], CHANNEL) << "only the running install reports";
        EXPECT_EQ(d["value"]["index"], events.size());
        events.push_back(d["value"]["message"]);
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"], feed.size_of(name));
    EXPECT_EQ(events.back(), nlohmann::json({{"event", "Finished"}}));
    std::uintmax_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        sum += events[i]["data"]["chunkLength"].get<std::uintmax_t>();
    }
    EXPECT_EQ(sum, feed.size_of(name));

    EXPECT_EQ(fs::read_symlink(root / "current").string(), "versions/0.3.1");
    EXPECT_EQ(read_all(root / "current" / "resources" / "note.txt"), "resources of " + name);
    EXPECT_TRUE(fs::exists(root / "versions" / "0.3.0" / "duradavuzida")) << "the previous version stays";

    // The running copy is still 0.3.0, so the same version is offered again: installing it replaces the
    // folder `current` names and leaves nothing set aside.
    const auto again = feed.offer("duradavuzida-0.3.1-rebuilt-linux-x86_64.tar.gz");
    auto rechecked = page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(rechecked["ok"].get<bool>() && rechecked["value"].is_object()) << rechecked.dump();
    auto reinstalled =
        page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL + 2}, {"rid", rechecked["value"]["rid"]}});
    ASSERT_TRUE(reinstalled["ok"].get<bool>()) << reinstalled.dump() << read_all(copy.log);
    EXPECT_EQ(fs::read_symlink(root / "current").string(), "versions/0.3.1");
    EXPECT_EQ(read_all(root / "current" / "resources" / "note.txt"), "resources of " + again);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root / "versions")) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"0.3.0", "0.3.1"}));

    // The restart takes the quit path, then starts the new version through `current`.
    // Its answer is written just before the quit closes the page's socket, and can lose that race.
    const int restart = page.send("plugin:process|restart", nlohmann::json::object());
    try {
        EXPECT_TRUE(page.wait(restart)["ok"].get<bool>());
    } catch (const boost::system::system_error&) {
        // The socket ended: the exit status and the started version below tell the outcome.
    }
    int status = -1;
    ASSERT_EQ(::waitpid(copy.process->pid(), &status, 0), copy.process->pid());
    copy.process->forget();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(copy.log);
    EXPECT_EQ(read_all(record), "ran " + (root / "current" / "duradavuzida").string() + "\n") << read_all(copy.log);
    unsetenv("DURADAVUZIDA_STUB_RECORD");
}

TEST(Update, AStartOfAnInstalledCopyPutsRightWhatAnInterruptedUpdateLeft) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    const auto versions = installation.root / "versions";
    write_file(versions / ".download-1a2b", "half a release");
    fs::create_directories(versions / ".staging-3c4d" / "0.3.1");
    fs::create_directories(versions / ".previous-0.2.9");
    fs::create_symlink("versions/0.3.1", installation.root / ".current-5e6f");

    // The interface is served once the start-up work is done.
    Copy copy(installation.executable, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(versions)) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"0.2.9", "0.3.0"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(installation.root / ".current-5e6f")));
}

TEST(Update, TwoCopiesOfOneInstallationUpdateAndTidyOneAtATime) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    auto& feed = installation.feed;
    const auto versions = installation.root / "versions";
    // Another user holds the readable lock through a descriptor opened then: the first start replaces it.
    const auto lock = readable_lock(installation.root, home);
    testsupport::OtherUserOpenFile nobody(lock);
    ASSERT_TRUE(nobody.opened() && nobody.lock()) << "cannot become nobody (needs root)";
    Copy first(installation.executable, home / "first.log");
    ASSERT_FALSE(first.url.empty()) << read_all(first.log);
    testsupport::PageClient first_page(first.url);
    feed.offer("duradavuzida-0.3.1-linux-x86_64.tar.gz");
    auto checked = first_page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(checked["ok"].get<bool>() && checked["value"].is_object()) << checked.dump();

    // The first copy's download is running when a second copy, with a data folder of its own, starts.
    feed.hold_files(true);
    const auto requests = feed.stub().requests().size();
    const int install =
        first_page.send("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", checked["value"]["rid"]}});
    ASSERT_TRUE(feed.stub().wait_for_requests(requests + 1));
    auto downloads = [&versions] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(versions)) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".download-")) names.push_back(name);
        }
        return names;
    };
    const auto running = downloads();
    ASSERT_EQ(running.size(), 1u);

    setenv("XDG_DATA_HOME", (home / "second-data").c_str(), 1);
    Copy second(installation.executable, home / "second.log");
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ASSERT_FALSE(second.url.empty()) << read_all(second.log);
    EXPECT_EQ(downloads(), running) << "the second copy's start-up tidy left the running download alone";
    testsupport::PageClient second_page(second.url);
    auto offered = second_page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(offered["ok"].get<bool>() && offered["value"].is_object()) << offered.dump();
    auto refused =
        second_page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", offered["value"]["rid"]}});
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], "an update is already being installed");

    feed.hold_files(false);
    auto installed = first_page.wait(install);
    ASSERT_TRUE(installed["ok"].get<bool>()) << installed.dump() << read_all(first.log);
    EXPECT_EQ(fs::read_symlink(installation.root / "current").string(), "versions/0.3.1");
    EXPECT_EQ(downloads(), std::vector<std::string>{});
}

TEST(Update, ALockAnotherUserHoldsThatCannotBeReplacedIsSaidToBeTheirs) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    const auto lock = readable_lock(installation.root, home);
    testsupport::OtherUserOpenFile nobody(lock);
    ASSERT_TRUE(nobody.opened() && nobody.lock()) << "cannot become nobody (needs root)";
    // Another user's file where a copy replacing the lock takes its turn: no copy can replace it.
    const auto guard = installation.root / ".update-lock.replacing";
    write_file(guard, "");
    fs::permissions(guard, fs::perms(0600));
    ASSERT_EQ(::chown(guard.c_str(), testsupport::other_uid(), static_cast<gid_t>(-1)), 0);

    Copy copy(installation.executable, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    testsupport::PageClient page(copy.url);
    installation.feed.offer("duradavuzida-0.3.1-linux-x86_64.tar.gz");
    auto checked = page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(checked["ok"].get<bool>() && checked["value"].is_object()) << checked.dump();
    auto refused = page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", checked["value"]["rid"]}});
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], "held by another user");
    EXPECT_NE(read_all(copy.log).find("the update lock is held by another user pid=" + std::to_string(nobody.pid())),
              std::string::npos)
        << read_all(copy.log);
    EXPECT_EQ(fs::read_symlink(installation.root / "current").string(), "versions/0.3.0");
}

// The process that took the lock handed its descriptor to a child and exited, so /proc/locks names a pid
// that is gone: nobody's is replaced at the start, a copy of the owner's never.
TEST(Update, ALockWhoseLockerIsGoneIsReplacedUnlessACopyOfTheOwnersHasItOpen) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    const auto lock = readable_lock(installation.root, home);
    testsupport::HandedOnLock nobody(lock, true);
    ASSERT_TRUE(nobody.held()) << "cannot become nobody (needs root)";
    const auto locker = nobody.locker();
    Copy copy(installation.executable, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    const auto log = read_all(copy.log);
    const auto line = "the update lock is held by another user pid=" + std::to_string(locker) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << "the start replaced it, and named the locker (no uid): " << log;
    EXPECT_EQ(log.find("held by another copy"), std::string::npos) << log;

    testsupport::PageClient page(copy.url);
    auto install = [&] {
        installation.feed.offer("duradavuzida-0.3.1-linux-x86_64.tar.gz");
        auto checked = page.call("plugin:updater|check", nlohmann::json::object());
        EXPECT_TRUE(checked["ok"].get<bool>() && checked["value"].is_object()) << checked.dump();
        return page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", checked["value"]["rid"]}});
    };
    // Its child still holds the file the lock's name left.
    auto installed = install();
    ASSERT_TRUE(installed["ok"].get<bool>()) << installed.dump() << read_all(copy.log);
    EXPECT_EQ(fs::read_symlink(installation.root / "current").string(), "versions/0.3.1");

    // Readable again, as an earlier version of the owner's would leave it.
    fs::permissions(lock, fs::perms(0644));
    testsupport::HandedOnLock owners(lock, false);
    ASSERT_TRUE(owners.held());
    struct stat before {}, after {};
    ASSERT_EQ(::stat(lock.c_str(), &before), 0);
    auto refused = install();
    EXPECT_FALSE(refused["ok"].get<bool>());
    EXPECT_EQ(refused["value"], "an update is already being installed");
    ASSERT_EQ(::stat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a lock a copy of the owner's has open is never replaced";
}

TEST(Update, ARefusedReleaseLeavesTheInstallationAsItWas) {
    const fs::path home = std::getenv("HOME");
    Installation installation(home);
    auto& feed = installation.feed;
    const auto& root = installation.root;
    Copy copy(installation.executable, home / "copy.log");
    ASSERT_FALSE(copy.url.empty()) << read_all(copy.log);
    testsupport::PageClient page(copy.url);
    const auto other_key = make_key(home / "other-key");
    const auto before = snapshot(root);

    struct Case {
        std::string name;
        ReleaseOptions options;
        std::string failure;  // the start of the text
        std::string_view why;
    };
    const Case cases[] = {
        {"tampered.tar.gz", {.tamper = true}, "the update's signature does not verify", "a byte changed after signing"},
        {"other-key.tar.gz", {.key = &other_key}, "the update is signed with another key (", "a wrong key id"},
        {"old.tar.gz", {.comment = "version:0.2.0 file:old.tar.gz"}, std::string(MISMATCH),
         "an older signed release offered as new"},
        {"renamed.tar.gz", {.comment = "version:0.3.1 file:other.tar.gz"},
         "the update signature is for another file (other.tar.gz), not the offered renamed.tar.gz",
         "signed for another file name"},
        {"escaping.tar.gz", {.escaping_link = true}, "archive entry ./resources/out refused: ",
         "a link out of the version folder"},
        {"probe.tar.gz", {.probed_version = "0.3.2"}, "the new executable reports version 0.3.2, not the offered 0.3.1",
         "the executable reports another version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        feed.offer(c.name, c.options);
        auto checked = page.call("plugin:updater|check", nlohmann::json::object());
        ASSERT_TRUE(checked["ok"].get<bool>() && checked["value"].is_object()) << checked.dump();
        auto answer =
            page.call("plugin:updater|download_and_install", {{"onEvent", CHANNEL}, {"rid", checked["value"]["rid"]}});
        EXPECT_FALSE(answer["ok"].get<bool>());
        EXPECT_TRUE(answer["value"].get<std::string>().starts_with(c.failure)) << answer.dump();
        EXPECT_EQ(snapshot(root), before);
    }
}

}  // namespace
