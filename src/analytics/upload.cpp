/*
 * Sends the queued events in batches, one flush per interval. A flush first retries deletes that
 * failed earlier, then takes the oldest rows, posts them as one JSON body and deletes them when
 * the answer is 2xx or 4xx; any other outcome leaves them queued for a later cycle. Rows that were
 * sent but could not be deleted are remembered by id in a list shared by the copies of the handle.
 * Its mutex is not held across an await.
 */
#include "analytics/upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "analytics/log_targets.hpp"
#include "base/json.hpp"
#include "base/platform.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "net/http.hpp"
#include "settings/config.hpp"

namespace analytics {
namespace {

constexpr auto TARGET = log_targets::ANALYTICS;

// A stored text that is not UTF-8 must not end the loop by throwing.
std::string compact(const nlohmann::ordered_json& value) {
    // Bytes that are not UTF-8 become the replacement character, and the output has no
    // indentation.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The stored properties written from their own document, which is freed as a
// tree: a copy in the body would be freed by the library.
std::string props_of(const std::string& text) {
    auto doc = base::json::parse(text);
    // Properties that do not parse are sent as {}, so one bad row does not hold up its batch.
    if (!doc) return "{}";
    return base::json::dump(doc->value);
}

// `object`'s text with one more member at its end: `key` and the text of its value.
std::string with_last_member(const nlohmann::ordered_json& object, std::string_view key, std::string_view value) {
    auto text = compact(object);
    // The closing brace is dropped and put back after the new member: {"a":1} with key b and value
    // 2 becomes {"a":1,"b":2}, and {} becomes {"b":2}. `object` must be a JSON object, and `value`
    // must already be JSON text, as it is inserted unchanged.
    text.pop_back();
    if (!object.empty()) text += ',';
    text += compact(nlohmann::ordered_json(key));
    text += ':';
    text += value;
    text += '}';
    return text;
}

// A refused batch counts as finished, since the same rows would be sent again on every cycle. So
// 204 and 400 remove the rows, while 302 and 503 keep them.
bool accepted_or_refused(long status) { return (status >= 200 && status <= 299) || (status >= 400 && status <= 499); }

}  // namespace

std::string_view platform() {
    // Built once and kept for the life of the program, so the returned view stays valid.
    static const std::string joined = std::string(base::platform::OS) + "-" + std::string(base::platform::PROCESSOR);
    return joined;
}

UploadTarget UploadTarget::of(const desktop::AppHandle& app) { return {config::backend_base_url(), app.version()}; }

std::string batch_body(std::string_view device_id, std::string_view version,
                       const std::vector<store::analytics::QueuedEvent>& rows) {
    std::string events = "[";
    for (const auto& row : rows) {
        nlohmann::ordered_json event;
        event["name"] = row.name;
        event["ts"] = row.ts;
        event["session_id"] = row.session_id;
        // More than the opening bracket means an event is already there, so a comma is due.
        if (events.size() > 1) events += ',';
        events += with_last_member(event, "props", props_of(row.props));
    }
    events += ']';
    nlohmann::ordered_json body;
    body["device_id"] = device_id;
    body["app_slug"] = APP_SLUG;
    body["version"] = version;
    body["channel"] = CHANNEL;
    body["platform"] = platform();
    return with_last_member(body, "events", events);
}

desktop::Task<void> AnalyticsHandle::flush(UploadTarget target) const {
    // Store calls block: they run on the blocking pool, not on a runtime worker.
    const store::Store db = store_;
    // Copied into a local like `db`, so nothing after the first await goes through `this`, and the
    // list outlives the handle if need be.
    const auto delivered = delivered_;
    std::vector<std::int64_t> done;
    {
        std::lock_guard lock(delivered->mutex);
        // A copy, so the blocking delete runs without the lock.
        done = delivered->ids;
    }
    if (!done.empty()) {
        // g++ 12: every awaited operation is built in a named local first.
        auto retry = desktop::spawn_blocking([db, done] { return db.delete_analytics_events(done); });
        auto retried = co_await std::move(retry);
        if (retried) {
            std::lock_guard lock(delivered->mutex);
            // Only the ids just deleted are taken out: another flush may have added its own during
            // the await.
            std::erase_if(delivered->ids, [&done](std::int64_t id) { return std::ranges::find(done, id) != done.end(); });
            done.clear();
        } else {
            LOG_WARN(TARGET, "analytics delete after flush failed: " + retried.error().text());
        }
    }
    // Rows already delivered are passed over, so the batch still holds up to BATCH_LIMIT others.
    auto limit = BATCH_LIMIT + static_cast<std::int64_t>(done.size());
    auto take = desktop::spawn_blocking([db, limit] { return db.take_analytics_batch(limit); });
    auto taken = co_await std::move(take);
    if (!taken) {
        LOG_WARN(TARGET, "analytics take batch failed: " + taken.error().text());
        co_return;
    }
    auto rows = std::move(*taken);
    // With 3 ids still undeleted, the batch was asked for BATCH_LIMIT + 3 rows, and those 3 are
    // dropped here so that they are not sent twice.
    std::erase_if(rows, [&done](const auto& row) { return std::ranges::find(done, row.id) != done.end(); });
    // Some of the undeleted ids may be missing from what was taken, for instance after a prune,
    // which leaves more new rows than one batch may hold.
    if (rows.size() > static_cast<std::size_t>(BATCH_LIMIT)) rows.resize(static_cast<std::size_t>(BATCH_LIMIT));
    if (rows.empty()) co_return;

    auto read_id = desktop::spawn_blocking([db] { return db.device_id(); });
    auto device = co_await std::move(read_id);
    net::Request request;
    request.method = "POST";
    request.url = target.endpoint();
    request.headers = {{"Content-Type", "application/json"}};
    // When the device id cannot be read, the batch still goes out, with an empty one.
    request.body = batch_body(device ? *device : std::string(), target.version, rows);
    request.timeout = std::chrono::seconds(10);
    // The answer's body is never looked at: discard it, whatever its size.
    request.on_chunk = [](std::string_view) { return true; };
    auto pending = net::perform_async(std::move(request));
    auto answer = co_await std::move(pending);
    if (!answer) {
        // Being offline is expected, hence the debug level; the rows stay queued.
        LOG_DEBUG(TARGET, "analytics flush offline: " + answer.error().text());
        co_return;
    }
    auto status = answer->status();
    if (!accepted_or_refused(status)) {
        LOG_WARN(TARGET, fmt::format("analytics endpoint returned {}; will retry", net::status_text(status)));
        co_return;
    }
    // The delete names exactly the rows that were sent, since other events may have been queued
    // during the request.
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids.push_back(row.id);
    auto remove = desktop::spawn_blocking([db, ids] { return db.delete_analytics_events(ids); });
    auto removed = co_await std::move(remove);
    if (!removed) {
        LOG_WARN(TARGET, "analytics delete after flush failed: " + removed.error().text());
        // The backend is done with these rows, so they must not be sent again. The ids live only
        // in memory, and the next flush starts by deleting them.
        std::lock_guard lock(delivered->mutex);
        delivered->ids.insert(delivered->ids.end(), ids.begin(), ids.end());
    }
    if (status >= 400)
        LOG_WARN(TARGET, fmt::format("analytics batch rejected ({}); dropped {} events", net::status_text(status),
                                     rows.size()));
}

desktop::Task<void> upload_loop(AnalyticsHandle handle, UploadTarget target,
                                std::chrono::steady_clock::duration interval) {
    while (true) {
        // The wait comes first, so the first upload happens one interval after the start.
        auto wait = desktop::sleep(interval);
        co_await std::move(wait);
        auto cycle = handle.flush(target);
        co_await std::move(cycle);
        // Stamped after each cycle, whether or not anything was sent. The length of a session is
        // therefore known to within about one interval plus the time of a flush.
        auto touch = desktop::spawn_blocking([handle] { handle.touch_active(); });
        co_await std::move(touch);
    }
}

desktop::TaskHandle spawn_monitor(const desktop::AppHandle& app) {
    // The task gets its own copy of the handle, which still shares the list of undeleted ids with
    // the managed one.
    return desktop::spawn(upload_loop(app.state<AnalyticsHandle>(), UploadTarget::of(app), UPLOAD_INTERVAL));
}

}  // namespace analytics
