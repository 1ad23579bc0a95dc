/*
 * Runs the analytics upload against a real store and a loopback HTTP server, and checks what is
 * sent, what stays queued and what is logged. Rows enter through the handle or by direct SQL, a
 * flush or the repeating loop posts them in batches, and the answer's status decides whether they
 * leave the table. Tests read three sides of each flush: the stub's recorded requests, the
 * remaining row ids and the captured log lines. A loop has to be stopped before its requests are
 * counted, since it may send more at any moment.
 */
#include "analytics/upload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/handle.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "support/assert.hpp"
#include "support/http_stub.hpp"
#include "support/store_fixture.hpp"

using namespace std::chrono_literals;
using analytics::AnalyticsHandle;
using analytics::UploadTarget;
using nlohmann::ordered_json;
using testsupport::HttpStub;

namespace {

// A running upload loop with a short interval; aborted and waited for when the test leaves it.
class RunningLoop {
public:
    // The loop owns its copies of handle and target, so it does not depend on the caller's
    // arguments staying alive. The 1 ms interval lets tests see several cycles quickly.
    RunningLoop(AnalyticsHandle handle, UploadTarget target)
        : task_(desktop::spawn(analytics::upload_loop(std::move(handle), std::move(target), 1ms))) {}
    // Also runs after a test has called stop itself, so stop has to tolerate a second call.
    ~RunningLoop() { stop(); }
    RunningLoop(const RunningLoop&) = delete;
    RunningLoop& operator=(const RunningLoop&) = delete;

    // Waiting after the abort matters: once this returns the task has ended, and request counts no
    // longer change.
    void stop() {
        task_.abort();
        desktop::block_on(task_.join());
    }
    bool finished() const { return task_.is_finished(); }

private:
    desktop::TaskHandle task_;
};

// A queue in a real store and a loopback backend answering `status`.
struct Backend : testsupport::TestStore {
    // Atomic because the stub's reply callback reads it and may do so on another thread than the
    // test.
    std::atomic<int> status{200};
    std::size_t body_bytes = 0;
    // The callback reads status and body_bytes through this, so both are declared above the stub
    // and outlive it. Target needs the stub's address and therefore comes below. The captured
    // pointer also means that a Backend must not be moved or copied.
    HttpStub stub{[this](const HttpStub::Request&) {
        HttpStub::Reply reply;
        reply.status = status;
        reply.body = std::string(body_bytes, 'x');
        return reply;
    }};
    AnalyticsHandle handle{store};
    UploadTarget target{stub.url(""), "1.2.3-beta.4"};

    // Rows as an earlier run left them: ts 1000 + i, props {"i": i}, unless `props` says otherwise.
    void queue_rows(int count, const std::string& session, std::optional<std::pair<int, std::string>> props = {}) {
        auto c = conn();
        ASSERT_OK(c.exec_script("BEGIN"));
        for (int i = 0; i < count; ++i) {
            std::string text = props && props->first == i ? props->second : R"({"i":)" + std::to_string(i) + "}";
            // Written straight to the table, past the handle's log, so a test can choose the
            // session and time stamp and can store text that is not JSON.
            ASSERT_OK(c.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES (?, ?, ?, ?)",
                                session, std::string("navigate"), text, std::int64_t{1000 + i}));
        }
        ASSERT_OK(c.exec_script("COMMIT"));
    }
    // Ascending ids are the order in which the rows were queued.
    std::vector<std::int64_t> queued() const { return int_rows("SELECT id FROM analytics_event ORDER BY id"); }
    // Returns only when the flush has finished, so the checks that follow see its final effect.
    void flush() { desktop::block_on(handle.flush(target)); }
};

// Gives the keys in the order they were sent. This works because ordered_json keeps insertion
// order, where plain json would sort them.
std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

}  // namespace

TEST(AnalyticsUpload, LoopSendsTheQueueOldestFirstInBatchesOfAHundred) {
    Backend b;
    // Row 7 holds properties that are no JSON; the first 10 rows come from an earlier run.
    b.queue_rows(10, "earlier-run", std::pair{7, std::string("{not json")});
    {
        auto c = b.conn();
        ASSERT_OK(c.exec_script("BEGIN"));
        // Rows 10 to 249 carry this handle's session, so the first batch mixes two sessions: 10
        // rows of the earlier run and 90 of this one.
        for (int i = 10; i < 250; ++i)
            ASSERT_OK(c.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES (?, ?, ?, ?)",
                                b.handle.session_id(), std::string("navigate"),
                                R"({"i":)" + std::to_string(i) + "}", std::int64_t{1000 + i}));
        ASSERT_OK(c.exec_script("COMMIT"));
    }
    {
        RunningLoop loop(b.handle, b.target);
        ASSERT_TRUE(b.stub.wait_for_requests(3));
    }
    // The third batch emptied the queue (or the stop came first): either way no fourth request.
    auto requests = b.stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    auto device = b.store.device_id();
    ASSERT_OK(device);
    EXPECT_TRUE(b.store.get_config("analytics_last_active").value()) << "activity recorded after a cycle";

    // 250 rows in batches of 100 make 100 + 100 + 50.
    const std::size_t sizes[] = {100, 100, 50};
    // Counts across requests and is not reset: the second request must start with ts 1100, which
    // proves the order between batches as well as inside them.
    int next = 0;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        SCOPED_TRACE("request " + std::to_string(r));
        EXPECT_EQ(requests[r].method, "POST");
        EXPECT_EQ(requests[r].target, "/api/v1/analytics");
        EXPECT_EQ(requests[r].header("Content-Type"), "application/json");
        auto body = ordered_json::parse(requests[r].body);
        // Parsing and dumping again keeps the key order and adds no spaces, so any whitespace in
        // the sent body would make the two differ.
        EXPECT_EQ(requests[r].body, body.dump()) << "compact";
        EXPECT_EQ(keys(body), (std::vector<std::string>{"device_id", "app_slug", "version", "channel", "platform",
                                                        "events"}));
        EXPECT_EQ(body["device_id"], *device);
        EXPECT_EQ(body["app_slug"], "duradavuzida");
        EXPECT_EQ(body["version"], "1.2.3-beta.4");
        // The channel is taken from the pre-release part of the version, here beta out of
        // 1.2.3-beta.4.
        EXPECT_EQ(body["channel"], "beta");
        // A fixed value, so this test expects to run as an x86-64 Linux build.
        EXPECT_EQ(body["platform"], "linux-x86_64");
        ASSERT_EQ(body["events"].size(), sizes[r]);
        for (const auto& event : body["events"]) {
            SCOPED_TRACE("event " + std::to_string(next));
            EXPECT_EQ(keys(event), (std::vector<std::string>{"name", "ts", "session_id", "props"}));
            EXPECT_EQ(event["name"], "navigate");
            EXPECT_EQ(event["ts"], 1000 + next);
            // Rows keep the session they were stored with, whichever handle uploads them.
            EXPECT_EQ(event["session_id"], next < 10 ? "earlier-run" : b.handle.session_id());
            // Row 7 is still sent, with an empty object in place of its unreadable properties, so
            // one bad row costs neither itself nor its batch.
            EXPECT_EQ(event["props"], next == 7 ? ordered_json::object() : (ordered_json{{"i", next}}));
            ++next;
        }
    }
}

TEST(AnalyticsUpload, FlushOutcomeByAnswer) {
    Backend b;
    b.flush();
    EXPECT_TRUE(b.stub.requests().empty()) << "an empty queue asks nothing";

    struct Case {
        std::optional<int> status;  // none: nothing listens
        bool kept;
        std::string log;  // the one analytics line, "" for none
        std::string why;
        std::size_t body_bytes = 0;
    };
    // Any 2xx deletes the rows silently. Any 4xx deletes them with a warning, since the same batch
    // would be refused again. Everything else, including no answer at all, keeps them for a later
    // flush. The long body is 5 << 20 = 5242880 bytes.
    const Case cases[] = {
        {200, false, "", "accepted"},
        {202, false, "", "any 2xx is accepted"},
        {200, false, "", "the answer's body is not read, however long it is", 5 << 20},
        {400, false, "analytics batch rejected (400 Bad Request); dropped 3 events", "refused for good"},
        {429, false, "analytics batch rejected (429 Too Many Requests); dropped 3 events", "every 4xx drops the batch"},
        {500, true, "analytics endpoint returned 500 Internal Server Error; will retry", "server failure"},
        {503, true, "analytics endpoint returned 503 Service Unavailable; will retry", "unavailable"},
        {304, true, "analytics endpoint returned 304 Not Modified; will retry", "outside 2xx and 4xx counts as retry"},
        {std::nullopt, true, "analytics flush offline: ", "backend unreachable"},
    };
    const UploadTarget unreachable{"http://127.0.0.1:" + std::to_string(testsupport::unused_port()), "1"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Cases that keep their rows would pass them on to the next one; clearing the table holds
        // every case at the three events named in the messages.
        b.exec("DELETE FROM analytics_event");
        for (int i = 0; i < 3; ++i) b.handle.log("navigate", {{"i", i}});
        auto before = b.queued();
        auto sent = b.stub.requests().size();
        if (c.status) b.status = *c.status;
        b.body_bytes = c.body_bytes;
        // Starts after the rows are logged, so it holds only what the flush writes.
        logging::Capture logs;
        if (c.status) b.flush();
        else desktop::block_on(b.handle.flush(unreachable));

        EXPECT_EQ(b.stub.requests().size(), sent + (c.status ? 1 : 0));
        // Comparing ids shows that kept rows are the very same ones, not deleted and queued again.
        EXPECT_EQ(b.queued(), c.kept ? before : std::vector<std::int64_t>{});
        auto lines = logs.matching("analytics ");
        if (c.log.empty()) {
            // The message part is evaluated only when the check fails, which means lines has an
            // entry and front() is valid.
            EXPECT_TRUE(lines.empty()) << lines.front().message;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].message.starts_with(c.log)) << lines[0].message;
        // Status messages must match completely. The offline line ends in the text of the
        // connection error, so only its beginning is fixed.
        if (c.status) EXPECT_EQ(lines[0].message, c.log);
        // Being offline is logged at Debug; an unwelcome answer from the backend is a warning.
        EXPECT_EQ(lines[0].level, c.status ? logging::Level::Warn : logging::Level::Debug);
        EXPECT_EQ(lines[0].target, "radivedodere_roz::analytics");
        EXPECT_TRUE(lines[0].fields.empty());
    }
}

TEST(AnalyticsUpload, AnUnreadableQueueOnlyWarns) {
    testsupport::TempDir dir;
    // This backend would accept a batch, so the absence of requests shows that the flush gave up
    // before sending.
    HttpStub stub([](const HttpStub::Request&) { return HttpStub::Reply{}; });
    AnalyticsHandle handle(store::Store(dir / "missing-folder/none.db", testsupport::TEST_KEY));
    logging::Capture logs;
    desktop::block_on(handle.flush(UploadTarget{stub.url(""), "1"}));
    auto lines = logs.matching("analytics take batch failed: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::Level::Warn);
    EXPECT_TRUE(stub.requests().empty());
}

TEST(AnalyticsUpload, AStoppedLoopSendsNothingMore) {
    Backend b;
    b.status = 500;  // the rows stay, so every cycle of a running loop sends
    b.handle.log("navigate", {});
    // Both loops talk to one stub; the path prefix tells their requests apart, for example
    // /first/api/v1/analytics.
    UploadTarget first = b.target, clock = b.target;
    first.base_url += "/first";
    clock.base_url += "/clock";

    RunningLoop stopped(b.handle, first);
    ASSERT_TRUE(b.stub.wait_for_requests(2));
    stopped.stop();
    EXPECT_TRUE(stopped.finished());
    // Read only after stop has waited for the task, so this is the first loop's final count.
    auto sent = b.stub.requests().size();

    // A second loop's cycles stand for the time the stopped one would have gone on.
    RunningLoop running(b.handle, clock);
    // The count covers all requests so far, so three new ones need sent + 3.
    ASSERT_TRUE(b.stub.wait_for_requests(sent + 3));
    running.stop();
    std::size_t from_first = 0;
    // Each match adds 1, because the bool converts to a number.
    for (const auto& r : b.stub.requests()) from_first += r.target.starts_with("/first/");
    EXPECT_EQ(from_first, sent);
}

TEST(AnalyticsUpload, AcceptedRowsAreNeverSentAgainWhenTheirDeleteFails) {
    Backend b;
    b.queue_rows(3, "run");
    const auto first = b.queued();
    // The trigger makes every delete on the table fail while reads and inserts still work.
    b.exec("CREATE TRIGGER keep BEFORE DELETE ON analytics_event BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
    // Despite the name it returns ts values, because an event in the body carries no row id. Rows
    // from queue_rows have 1000 to 1002.
    auto sent_ids = [&b](std::size_t request) {
        std::vector<std::int64_t> ts;
        auto body = ordered_json::parse(b.stub.requests().at(request).body);
        for (const auto& e : body["events"]) ts.push_back(e["ts"]);
        return ts;
    };
    {
        logging::Capture logs;
        // The backend accepts this batch; only the local clean-up fails, and that must be
        // reported.
        b.flush();
        EXPECT_EQ(logs.matching("analytics delete after flush failed: ").size(), 1u);
    }
    ASSERT_EQ(b.stub.requests().size(), 1u);
    EXPECT_EQ(b.queued(), first) << "the delete failed: the rows are still there";

    // Later flushes pass them over, also while they still cannot be deleted.
    b.flush();
    EXPECT_EQ(b.stub.requests().size(), 1u) << "nothing new to send";
    {
        auto c = b.conn();
        ASSERT_OK(c.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES ('run', 'later', '{}', 5000)"));
    }
    // The table now holds four rows, three of them delivered. The same handle makes every flush,
    // so what it knows of delivered rows has to last from one call to the next.
    b.flush();
    ASSERT_EQ(b.stub.requests().size(), 2u);
    EXPECT_EQ(sent_ids(1), std::vector<std::int64_t>{5000}) << "only the row the backend has not had";

    // Once deleting works again the delivered rows go, and the newer one too.
    b.exec("DROP TRIGGER keep");
    // Nothing is left to send, yet the flush still has to retry the delete, or the delivered rows
    // would stay for good.
    b.flush();
    EXPECT_EQ(b.stub.requests().size(), 2u);
    EXPECT_TRUE(b.queued().empty());
}

TEST(AnalyticsUpload, ARowThatIsNotUtf8DoesNotHoldUpTheQueue) {
    Backend b;
    {
        auto c = b.conn();
        // None of these is valid UTF-8: the bytes ff and fe never occur in it, and c3 starts a
        // two-byte character whose second byte is absent.
        ASSERT_OK(c.execute("INSERT INTO analytics_event (session_id, name, props, ts) VALUES (?, ?, ?, 1)",
                            std::string("run\xff"), std::string("bad\xc3"), std::string("{\"k\":\"\xfe\"}")));
    }
    // Two good rows behind the bad one show that the queue moves on.
    b.queue_rows(2, "run");
    b.flush();
    ASSERT_EQ(b.stub.requests().size(), 1u);
    // The parser rejects invalid UTF-8, so parsing the body already proves that the bad bytes were
    // replaced.
    auto body = ordered_json::parse(b.stub.requests()[0].body);
    ASSERT_EQ(body["events"].size(), 3u);
    // The bytes ef bf bd are U+FFFD, the replacement character. Name and session are repaired this
    // way, while the properties are replaced as a whole.
    EXPECT_EQ(body["events"][0]["name"], "bad\xef\xbf\xbd");
    EXPECT_EQ(body["events"][0]["session_id"], "run\xef\xbf\xbd");
    EXPECT_EQ(body["events"][0]["props"], ordered_json::object()) << "properties that are no valid JSON text";
    EXPECT_TRUE(b.queued().empty());
}
