/*
 * Runs the engine install end to end against two HTTP stubs and a temporary cache, then checks the
 * answer, the files on disk, the progress events, the requests and the analytics queue. A Release
 * builds a real tar.gz with its digest, and an Install points the install at the stubs through
 * environment variables. The tests set two handlers, which decide what the site and the mirror
 * answer, and then call engine_ensure or ensure_engine. Handlers read the Release by reference
 * while requests run, so a Release has to be declared before the Install that serves it.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include "analytics/handle.hpp"
#include "catalogue/events.hpp"
#include "commands/engine.hpp"
#include "commands/events.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "engine/bootstrap/checksum.hpp"
#include "engine/bootstrap/install.hpp"
#include "engine/bootstrap/progress.hpp"
#include "store/probe.hpp"
#include "support/archive_fixture.hpp"
#include "support/http_stub.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "settings/config.hpp"

using engine::bootstrap::EngineProgress;
using testsupport::HttpStub;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr const char* ARCHIVE = "cloakbrowser-darwin-x64.tar.gz";
// The slashes at both ends let the tests join it directly to a base path and a file name. The
// version must match the one in version_dir(), which is written without the "v".
constexpr const char* RELEASE = "/chromium-v145.0.7632.109.2/";

std::string sha256_of(std::string_view bytes) {
    engine::bootstrap::Sha256 sha;
    sha.update(bytes);
    return sha.finish_hex();
}

// A release as the download servers hold it: a wrapped tar.gz with the bundle inside.
struct Release {
    std::string archive;
    std::string digest;

    // The bundle sits below a "cloakbrowser/" folder that the install has to strip, since the
    // tests look for the executable directly under version_dir().
    Release()
        : Release({testsupport::ArchiveEntry::dir("cloakbrowser/"),
                   testsupport::ArchiveEntry::file(std::string("cloakbrowser/") + testsupport::ENGINE_EXECUTABLE,
                                                   std::string(300000, 'x'), 0700),
                   testsupport::ArchiveEntry::file("cloakbrowser/Chromium.app/Contents/Info.plist", "<plist/>")}) {}

    explicit Release(const std::vector<testsupport::ArchiveEntry>& entries) {
        TempDir dir;
        testsupport::write_tar_gz(dir / "a.tar.gz", entries);
        // Read back into memory so that the digest, the list and the served chunks all come from
        // the same bytes.
        archive = read_file(dir / "a.tar.gz");
        digest = sha256_of(archive);
    }

    // The first line belongs to another file, so the install has to pick the digest by name and
    // cannot simply take the first one.
    std::string sums() const { return "0000  other.zip\n" + digest + "  " + ARCHIVE + "\n"; }

    // The archive in a few pieces with pauses, so that it arrives as several chunks.
    HttpStub::Reply in_pieces() const {
        HttpStub::Reply reply;
        // The + 1 rounds the step up, which keeps it above zero and gives at most three pieces:
        // 1000 bytes make a step of 334 and pieces of 334, 334 and 332. With a plain size / 3
        // there would be a fourth piece of one byte.
        for (std::size_t at = 0; at < archive.size(); at += archive.size() / 3 + 1)
            reply.chunks.push_back(archive.substr(at, archive.size() / 3 + 1));
        reply.gap = std::chrono::milliseconds(30);
        return reply;
    }
};

HttpStub::Reply status(int code) {
    HttpStub::Reply reply;
    reply.status = code;
    reply.body = "nope";
    return reply;
}

// The application as the install sees it: an engine cache, the two download
// servers, the event registry and a listener, an analytics queue.
struct Install {
    // The order of the members matters, because they are initialised from top to bottom: the cache
    // path needs the root, each variable needs the path or stub URL it publishes, and the
    // analytics handle needs the store.
    TempDir root{"install"};
    fs::path cache = root / "cache";
    ScopedEnv cache_env{"VORNE_ENGINE_CACHE_DIR", cache.c_str()};
    HttpStub::Handler site_handler, mirror_handler;
    // The handler is looked up at each request and not copied here, so a test can assign it after
    // the Install is built. The captured "this" also means an Install has to stay where it was
    // constructed.
    HttpStub site{[this](const HttpStub::Request& r) { return site_handler(r); }};
    HttpStub mirror{[this](const HttpStub::Request& r) { return mirror_handler(r); }};
    ScopedEnv site_env{"DURADAVUZIDA_ENGINE_SITE_URL", site.url("").c_str()};
    ScopedEnv mirror_env{"DURADAVUZIDA_ENGINE_MIRROR_URL", mirror.url("/mirror/").c_str()};

    desktop::AppHandle app;
    store::Store store = shared_store();
    analytics::AnalyticsHandle analytics{store};

    // Opening a store costs a key derivation: the cases of one process share one, emptied for each.
    static store::Store shared_store() {
        // The folder is declared before the store, so at process exit the store is destroyed first
        // and its folder after it.
        static TempDir dir("install-store");
        static store::Store store = testsupport::open_test_store(dir / "duradavuzida.db");
        auto conn = store::StoreProbe::conn(store);
        // Clears what earlier cases queued; without this the checks for an empty queue or exactly
        // one event would depend on the order of the tests.
        EXPECT_TRUE(conn && conn->exec_script("DELETE FROM analytics_event"));
        return store;
    }

    // Guards events, which the listener fills while a test may be reading. It is mutable because
    // received() is const and still has to lock.
    mutable std::mutex mu;
    std::vector<EngineProgress> events;

    Install() {
        catalogue::TypeCollection types;
        // The event registry is put in place before the listener and before any install can emit
        // progress.
        app.manage(catalogue::EventRegistry::build(types, commands::event_types()));
        app.listen("engine-progress", [this](const nlohmann::ordered_json& p) {
            std::lock_guard lock(mu);
            // at() throws when a key is missing, so an event without one of the three fields
            // cannot pass as a zero value.
            events.push_back({p.at("stage"), p.at("downloaded"), p.at("total")});
        });
    }

    // The site holds the list and the archive; the mirror fails.
    void serve_from_site(const Release& release) {
        site_handler = [&release](const HttpStub::Request& r) {
            // Any target other than the list gets the archive, so this handler does not check the
            // path; the mirror-list test compares full targets.
            if (!r.target.ends_with("SHA256SUMS")) return release.in_pieces();
            HttpStub::Reply reply;
            reply.body = release.sums();
            return reply;
        };
        // With the mirror failing, a successful install must have taken both files from the site.
        mirror_handler = [](const HttpStub::Request&) { return status(500); };
    }

    fs::path version_dir() const { return cache / "chromium-145.0.7632.109.2"; }
    fs::path executable() const { return version_dir() / testsupport::ENGINE_EXECUTABLE; }
    fs::path part_file() const { return cache / (std::string(ARCHIVE) + ".part"); }

    Result<engine::binary::BinaryStatus> run_command() {
        return desktop::block_on(commands::engine_ensure(app, analytics));
    }

    std::vector<EngineProgress> received() const {
        // Returns a copy made under the lock, so callers can index it freely while later events
        // still arrive.
        std::lock_guard lock(mu);
        return events;
    }
    std::vector<store::analytics::QueuedEvent> queued() const { return store.take_analytics_batch(100).value(); }
};

// The downloads of one attempt: 0 first, then growing to `total`.
void expect_attempt(const std::vector<EngineProgress>& events, std::size_t& at, std::uint64_t total, bool complete) {
    // An ASSERT in a helper returns from the helper only; the calling test goes on with "at"
    // unchanged.
    ASSERT_LT(at, events.size());
    EXPECT_EQ(events[at], (EngineProgress{"downloading", 0, total}));
    std::uint64_t last = 0;
    // Stops at another stage or at a new zero, because a zero starts the next attempt. For the
    // counts 0, 300, 0, 400 the first call leaves "at" on index 2, where a second call can
    // continue.
    for (++at; at < events.size() && events[at].stage == "downloading" && events[at].downloaded > 0; ++at) {
        EXPECT_GT(events[at].downloaded, last);
        EXPECT_EQ(events[at].total, total);
        last = events[at].downloaded;
    }
    // Only meaningful when the server announced a length: without one total is 0 and the caller
    // has to compare the last count with the archive size itself.
    if (complete) EXPECT_EQ(last, total);
}

}  // namespace

// The list and the archive are looked up separately: the site has no list, so the mirror's is
// used, yet the archive is still asked from the site first.
TEST(EngineEnsure, InstallsFromTheMirrorsListAndReportsEveryStage) {
    Release release;
    Install install;
    install.site_handler = [&](const HttpStub::Request& r) {
        if (r.target == std::string(RELEASE) + "SHA256SUMS") return status(404);
        if (r.target == std::string(RELEASE) + ARCHIVE) return release.in_pieces();
        // An unexpected path gets a different failure from the missing list, so a wrongly built
        // URL cannot slip through.
        return status(500);
    };
    install.mirror_handler = [&](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        // The mirror's base ends in a slash and RELEASE starts with one; the exact comparison
        // holds only if the install joins them into a single slash.
        if (r.target == std::string("/mirror") + RELEASE + "SHA256SUMS") reply.body = release.sums();
        else reply = status(404);
        return reply;
    };

    auto answer = install.run_command();
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_TRUE(answer->found);
    EXPECT_EQ(answer->path, install.executable().string());
    EXPECT_EQ(read_file(install.executable()), std::string(300000, 'x'));
    EXPECT_FALSE(fs::exists(install.part_file()));
    // The staging folder carries the process id, and the install runs inside this test process, so
    // getpid() gives the same name.
    EXPECT_FALSE(fs::exists(install.cache / (".staging-" + std::to_string(::getpid()))));

    auto events = install.received();
    std::size_t at = 0;
    expect_attempt(events, at, release.archive.size(), true);
    // "at" now counts the download events: the opening zero plus at least two growing counts make
    // 3.
    EXPECT_GE(at, 3u) << "one event per received chunk";
    // Exactly three events may follow the download, so a repeated or additional stage fails here
    // before the indexes below are used.
    ASSERT_EQ(events.size(), at + 3);
    EXPECT_EQ(events[at], (EngineProgress{"verifying", 0, 0}));
    EXPECT_EQ(events[at + 1], (EngineProgress{"extracting", 0, 0}));
    EXPECT_EQ(events[at + 2], (EngineProgress{"done", 0, 0}));
    EXPECT_TRUE(install.queued().empty()) << "a successful install queues nothing";

    std::vector<std::string> site_targets, mirror_targets;
    for (const auto& r : install.site.requests()) site_targets.push_back(r.target);
    for (const auto& r : install.mirror.requests()) mirror_targets.push_back(r.target);
    // Compares whole lists, which fixes the order as well as the number: list first, then archive,
    // each asked once.
    EXPECT_EQ(site_targets, (std::vector<std::string>{std::string(RELEASE) + "SHA256SUMS", std::string(RELEASE) + ARCHIVE}));
    EXPECT_EQ(mirror_targets, (std::vector<std::string>{std::string("/mirror") + RELEASE + "SHA256SUMS"}));
    for (const auto& r : install.site.requests()) EXPECT_EQ(r.header("User-Agent"), "") << "no User-Agent is sent";

    // Installed: the next call answers at once, without network or events.
    auto again = install.run_command();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, install.executable().string());
    // Still the two requests of the first call, and below the same number of events, so the second
    // call did neither.
    EXPECT_EQ(install.site.requests().size(), 2u);
    EXPECT_EQ(install.received().size(), events.size());
}

// The site's list is good but its archive breaks off; the install has to drop the partial bytes
// and fetch the whole archive from the mirror.
TEST(EngineEnsure, ABodyCutShortRestartsAtZeroOnTheMirror) {
    Release release;
    Install install;
    install.site_handler = [&](const HttpStub::Request& r) {
        HttpStub::Reply reply;
        if (r.target.ends_with("SHA256SUMS")) {
            reply.body = release.sums();
        } else {
            // Announces the whole archive, sends a third of it, then closes.
            reply.chunks = {release.archive.substr(0, release.archive.size() / 3)};
            // The length is written by hand instead, so that it can disagree with the body: for an
            // archive of 900 bytes the header says 900 and 300 are sent.
            reply.announce_length = false;
            reply.headers = {{"Content-Length", std::to_string(release.archive.size())}};
        }
        return reply;
    };
    install.mirror_handler = [&](const HttpStub::Request&) {
        // Without a length: every event of this attempt has total 0.
        auto reply = release.in_pieces();
        reply.announce_length = false;
        return reply;
    };

    auto answer = install.run_command();
    ASSERT_TRUE(answer) << answer.error().text();
    auto events = install.received();
    std::size_t at = 0;
    // Not complete, so the helper accepts a short last count and stops at the zero that opens the
    // mirror's attempt.
    expect_attempt(events, at, release.archive.size(), false);
    // at - 1 is the last event of the site's attempt, which must have ended below the announced
    // size.
    EXPECT_LT(events[at - 1].downloaded, release.archive.size());
    expect_attempt(events, at, 0, false);
    // The helper cannot check completeness against a total of 0, so the full size is compared
    // here. It equals the archive alone, which shows that the site's third was not counted in.
    EXPECT_EQ(events[at - 1].downloaded, release.archive.size());
    ASSERT_EQ(events.size(), at + 3);
    EXPECT_EQ(events.back(), (EngineProgress{"done", 0, 0}));
    EXPECT_EQ(read_file(install.executable()), std::string(300000, 'x'));
}

TEST(EngineEnsure, FailuresAreAnsweredAndQueuedOnce) {
    Release release;
    struct Case {
        std::string why;
        std::function<HttpStub::Reply(const HttpStub::Request&)> site, mirror;
        std::string message;  // exact, or a prefix when it ends with "…"
        bool part_file_left = false;
    };
    // The returned handler copies the list and the archive function, because it runs long after
    // this call has returned. The archive function itself may still refer to the Release.
    auto sums_then = [&](std::string sums, std::function<HttpStub::Reply()> archive) {
        return [=](const HttpStub::Request& r) {
            if (!r.target.ends_with("SHA256SUMS")) return archive();
            HttpStub::Reply reply;
            reply.body = sums;
            return reply;
        };
    };
    auto always = [](int code) { return [=](const HttpStub::Request&) { return status(code); }; };
    // Where both servers fail, their codes differ to show which one is reported: 404 from the site
    // and 503 from the mirror must give 503, the last one tried. In the third case the archive's
    // line does follow, but the one-word line before it already leads to "no checksum"; the site
    // answers 500 for the archive, so going on to download would give a different message.
    const Case cases[] = {
        {"a digest that differs deletes the part file",
         sums_then(std::string(64, 'a') + "  " + ARCHIVE, [&] { return release.in_pieces(); }), always(404),
         "engine download failed checksum verification (CloakBrowser 145.0.7632.109.2)"},
        {"no list anywhere", always(404), always(503), "fetch failed: HTTP status 503 for url (…"},
        {"the archive is not in the list", sums_then("justoneword\n" + release.sums(), [] { return status(500); }),
         always(404), "no checksum for cloakbrowser-darwin-x64.tar.gz in SHA256SUMS"},
        {"no archive anywhere", sums_then(release.sums(), [] { return status(404); }), always(410),
         "download failed: HTTP status 410 for url (…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new Install for each case gives an empty cache and an emptied queue, so nothing
        // carries over.
        Install install;
        install.site_handler = c.site;
        install.mirror_handler = c.mirror;
        auto answer = install.run_command();
        ASSERT_FALSE(answer);
        if (c.message.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured rather than
            // taken as 1. Only a prefix is compared because the rest holds the stub's URL.
            auto prefix = c.message.substr(0, c.message.size() - std::string("…").size());
            EXPECT_TRUE(answer.error().text().starts_with(prefix)) << answer.error().text();
        } else {
            EXPECT_EQ(answer.error().text(), c.message);
        }
        EXPECT_EQ(answer.error().kind(), AppError::Kind::Msg);
        EXPECT_FALSE(fs::exists(install.part_file()));
        EXPECT_FALSE(fs::exists(install.version_dir()));
        auto queued = install.queued();
        // One event per failed call, even when both servers were tried and both failed.
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].name, "engine_ensure");
        EXPECT_EQ(queued[0].props, R"({"ok":false})");
        EXPECT_EQ(queued[0].session_id, install.analytics.session_id());
        // Unpacking must not begin before the digest has matched, so no failure here may get as
        // far as this stage.
        for (const auto& e : install.received()) EXPECT_NE(e.stage, "extracting");
    }
}

TEST(EngineEnsure, TheOtherEngineHasNoDownload) {
    Install install;
    // The settings record is read once per process: read it before the variable is set.
    (void)config::CONFIG.get();
    ScopedEnv engine("VORNE_ENGINE", "fpchromium");
    // Both servers would answer, so an attempted download would show up in the recorded requests
    // and not merely as an error.
    install.site_handler = install.mirror_handler = [](const HttpStub::Request&) { return status(500); };
    auto answer = install.run_command();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "fingerprint-chromium publishes no macOS x86_64 build (Apple Silicon only)");
    EXPECT_FALSE(fs::exists(install.cache)) << "nothing is created on disk";
    EXPECT_TRUE(install.site.requests().empty());
    // A refusal before any download is queued like the other failures.
    EXPECT_EQ(install.queued().size(), 1u);
}

// Both tasks are spawned before either is joined, so the second can arrive while the first is
// still downloading; it has to end with the same path and without a second download.
TEST(EngineEnsure, ConcurrentCallsDownloadOnce) {
    Release release;
    Install install;
    install.serve_from_site(release);

    // Named: a coroutine lambda reads its captures from the closure, which must outlive the task.
    auto first_call = [&]() -> desktop::Task<void> {
        auto r = co_await engine::bootstrap::ensure_engine(install.app);
        // EXPECT and not ASSERT: ASSERT expands to a plain return, which a coroutine may not
        // contain. That is also why the second task tests r again before reading it.
        EXPECT_TRUE(r) << r.error().text();
    };
    auto second_call = [&]() -> desktop::Task<void> {
        auto r = co_await engine::bootstrap::ensure_engine(install.app);
        EXPECT_TRUE(r) << r.error().text();
        if (r) EXPECT_EQ(*r, install.executable());
    };
    auto first = desktop::spawn(first_call());
    auto second = desktop::spawn(second_call());
    desktop::block_on(first.join());
    desktop::block_on(second.join());

    int archive_requests = 0;
    // Adds 1 for each target that names the archive; requests for the list are not counted.
    for (const auto& r : install.site.requests()) archive_requests += r.target.ends_with(ARCHIVE);
    EXPECT_EQ(archive_requests, 1);
    EXPECT_EQ(read_file(install.executable()), std::string(300000, 'x'));
}

TEST(EngineEnsure, AnExecutableLinkedOutOfTheVersionFolderIsNotInstalled) {
    using E = testsupport::ArchiveEntry;
    const std::string exe = testsupport::ENGINE_EXECUTABLE;
    struct Case {
        std::string why;
        std::vector<E> entries;
        std::string error;  // empty: installs, the link's target made executable
    };
    // The cache is "<test folder>/cache": from the archive's root, "../.." is the test folder.
    const Case cases[] = {
        {"through a chain of links that each pass alone",
         {E::dir("deep/dir/"), E::symlink("deep/dir/s", "../.."), E::symlink("t", "deep/dir/s/../.."),
          E::symlink(exe, "../../../t/victim")},
         "engine installed but executable not found in the expected layout"},
        {"a link within the bundle installs",
         {E::file("Chromium.app/Contents/Versions/A/Chromium", "bin", 0600), E::symlink(exe, "../Versions/A/Chromium")},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Release release(c.entries);
        Install install;
        auto victim = install.root / "victim";
        testsupport::write_file(victim, "outside");
        // Starts as 0600, so making the link's target executable would be visible in the mode.
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
        install.serve_from_site(release);

        auto answer = install.run_command();
        EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(victim), "outside");
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().text(), c.error);
            // The separate status lookup must refuse it as well, not just the install's answer.
            EXPECT_FALSE(engine::binary::status().found);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(answer->path, install.executable().string());
        auto inner = install.version_dir() / "Chromium.app/Contents/Versions/A/Chromium";
        // The file was packed as 0600 and must now be 0755: the mode is set through the link, on
        // the file it points to.
        EXPECT_EQ(fs::status(inner).permissions() & fs::perms::all,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec);
    }
}

// The two latches fix the order: the archive is requested, the task is aborted, and only then does
// the site answer. Without them the abort could come before the download or after the install.
TEST(EngineEnsure, AnAbortDuringTheDownloadLeavesNoPartFile) {
    Release release;
    Install install;
    std::latch asked(1), aborted(1);
    install.site_handler = [&](const HttpStub::Request& r) {
        if (r.target.ends_with("SHA256SUMS")) {
            HttpStub::Reply reply;
            reply.body = release.sums();
            return reply;
        }
        // The latch starts at 1 and may not be counted below zero, so this branch can run only
        // once; a retry goes to the mirror, which has its own handler.
        asked.count_down();
        aborted.wait();
        return release.in_pieces();
    };
    install.mirror_handler = [](const HttpStub::Request&) { return status(500); };

    bool finished = false;
    // Captures nothing and takes the handle by value, so the coroutine holds its own. "done" stays
    // a reference, so the flag has to outlive the task, which the join below ensures.
    auto ensure = [](desktop::AppHandle app, bool& done) -> desktop::Task<void> {
        auto r = co_await engine::bootstrap::ensure_engine(app);
        (void)r;
        done = true;
    };
    auto task = desktop::spawn(ensure(install.app, finished));
    asked.wait();
    task.abort();
    // The download in flight runs to its end; the task ends at its next suspension point.
    aborted.count_down();
    desktop::block_on(task.join());

    // The line after co_await never ran, so the task ended at the await instead of completing
    // normally.
    EXPECT_FALSE(finished);
    EXPECT_FALSE(fs::exists(install.part_file())) << "a download nobody waits for is removed";
    EXPECT_FALSE(fs::exists(install.version_dir())) << "nothing was unpacked";
    auto events = install.received();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().stage, "done");
}
