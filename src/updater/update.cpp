/*
 * Downloads an offered release into a temporary file inside the installation, verifies it and
 * installs it. install_update runs the steps in order: download streams the body while Progress
 * reports to the page, then verify_and_install works on the closed file by its path. The HTTP
 * callbacks record status, byte count and first failure in a shared Transfer, which download reads
 * once the request has ended. Progress is used from two threads, so its public methods lock one
 * mutex.
 */
#include "updater/update.hpp"

#include <chrono>
#include <mutex>

#include "base/files.hpp"
#include "base/random.hpp"
#include "base/scope.hpp"
#include "desktop/runtime.hpp"
#include "logging/log.hpp"
#include "net/http.hpp"
#include "updater/log_targets.hpp"
#include "updater/minisign.hpp"

namespace updater {
namespace {

constexpr auto TARGET = log_targets::UPDATER;
// The page redraws its bar at most this often.
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(50);

// The download's progress, coalesced: a "Progress" carries every chunk since the last one. Chunks
// come on the download's thread, ticks on the runtime's.
class Progress {
public:
    explicit Progress(std::shared_ptr<desktop::ProgressChannel> channel) : channel_(std::move(channel)) {}

    void started(std::optional<std::uint64_t> length) {
        // The mutex is held while sending too, so events reach the channel in the order the state
        // changed.
        std::lock_guard lock(mutex_);
        nlohmann::ordered_json data = nlohmann::ordered_json::object();
        // With no length from the server, "data" is an empty object.
        if (length) data["contentLength"] = *length;
        send("Started", std::move(data));
        last_ = std::chrono::steady_clock::now();
    }
    void chunk(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        // If chunks of 4096, 4096 and 8192 bytes come 10, 30 and 60 ms after "Started", the first
        // two only add up and the third sends one "Progress" with 16384.
        pending_ += bytes;
        if (std::chrono::steady_clock::now() - last_ >= PROGRESS_INTERVAL) flush();
    }
    // While the download stalls, what already arrived still reaches the page.
    void tick() {
        std::lock_guard lock(mutex_);
        if (!stopped_ && std::chrono::steady_clock::now() - last_ >= PROGRESS_INTERVAL) flush();
    }
    // The transfer is over: no tick sends anything after this.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    void finished() {
        std::lock_guard lock(mutex_);
        // The rest goes out regardless of the interval, so the chunk lengths add up to all bytes
        // received before "Finished".
        flush();
        send("Finished", std::nullopt);
    }

private:
    // Runs with the mutex already held by the caller, as does send; locking it again here would
    // deadlock.
    void flush() {
        // A tick with no new bytes sends nothing, and neither does one that falls between
        // "Finished" and stop.
        if (pending_ == 0) return;
        nlohmann::ordered_json data;
        data["chunkLength"] = std::exchange(pending_, 0);
        send("Progress", std::move(data));
        last_ = std::chrono::steady_clock::now();
    }
    void send(const char* event, std::optional<nlohmann::ordered_json> data) {
        nlohmann::ordered_json message;
        message["event"] = event;
        if (data) message["data"] = std::move(*data);
        channel_->send(message);
    }

    std::shared_ptr<desktop::ProgressChannel> channel_;
    std::mutex mutex_;
    std::uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_;
    bool stopped_ = false;
};

// The loop has no end of its own: download must abort it, whichever way it leaves.
desktop::Task<void> tick_until_aborted(std::shared_ptr<Progress> progress) {
    for (;;) {
        co_await desktop::sleep(PROGRESS_INTERVAL);
        progress->tick();
    }
}

// Streams the release into `file`, reporting progress; "Finished" only once every byte is there.
desktop::Task<Result<void>> download(const Offer& offer, base::TempFile& file,
                                     std::shared_ptr<desktop::ProgressChannel> channel, std::chrono::milliseconds deadline) {
    // Shared by the callbacks and the coroutine, so it lives as long as either holds it. `file` is
    // a bare pointer, though: the caller's TempFile has to outlive the transfer.
    struct Transfer {
        std::shared_ptr<Progress> progress;
        base::TempFile* file;
        std::optional<std::uint64_t> length;
        std::uint64_t received = 0;
        long status = 0;
        std::optional<AppError> failure;
    };
    auto transfer = std::make_shared<Transfer>(Transfer{std::make_shared<Progress>(std::move(channel)), &file, {}, 0, 0, {}});
    net::Request request;
    request.url = offer.url;
    request.connect_timeout = std::chrono::seconds(10);
    request.low_speed = net::LowSpeed{1, std::chrono::seconds(30)};
    request.timeout = deadline;
    request.forbid_https_to_http = true;
    if (auto ca = extra_ca_file()) request.extra_ca_file = *ca;
    request.on_head = [transfer](const net::Head& head) {
        transfer->status = head.status;
        // Returning false ends the transfer before an error page's body is written to the file;
        // the status kept above supplies the message later.
        if (head.status != 200) return false;
        // A declared length over the limit is refused before anything is written. The count in
        // on_chunk covers a length that is absent or too low.
        if (head.content_length && *head.content_length > MAX_ARCHIVE_BYTES) {
            transfer->failure = AppError::msg("the update is larger than " + std::to_string(MAX_ARCHIVE_BYTES >> 20) + " MiB");
            return false;
        }
        transfer->length = head.content_length;
        transfer->progress->started(head.content_length);
        return true;
    };
    request.on_chunk = [transfer](std::string_view chunk) {
        // Counted before the write, so the chunk that crosses the limit does not reach the disk.
        transfer->received += chunk.size();
        if (transfer->received > MAX_ARCHIVE_BYTES) {
            transfer->failure = AppError::msg("the update is larger than " + std::to_string(MAX_ARCHIVE_BYTES >> 20) + " MiB");
            return false;
        }
        if (auto written = transfer->file->write(chunk); !written) {
            transfer->failure = written.error();
            return false;
        }
        transfer->progress->chunk(chunk.size());
        return true;
    };
    auto pending = net::perform_async(std::move(request));
    auto ticks = desktop::spawn(tick_until_aborted(transfer->progress));
    // Also when this task is aborted; the page hears nothing from the ticks once the download is over.
    base::ScopeExit end_ticks([progress = transfer->progress, ticks] {
        // stop takes the mutex that tick takes, so a tick under way ends first, and one that still
        // runs before the abort takes effect sends nothing.
        progress->stop();
        ticks.abort();
    });
    auto response = co_await std::move(pending);
    // The causes are tested from the most exact to the most general: the callbacks' own failure,
    // then the server's status, then the request's error, which would otherwise hide the other
    // two.
    if (transfer->failure) co_return std::unexpected(base::context_error("the update download failed", *transfer->failure));
    // A status of 0 means no response head arrived, so the request's own error below tells why.
    if (transfer->status != 0 && transfer->status != 200)
        co_return fail("the update download failed: the server answered " + net::status_text(transfer->status));
    CO_TRY(base::with_context(std::move(response), "the update download failed"));
    // With 1000 bytes announced and 900 received, the download fails here. Without an announced
    // length there is nothing to compare.
    if (transfer->length && transfer->received != *transfer->length)
        co_return fail("the update download failed: it ended early");
    // Must come before "Finished" and before the verification, which opens the file again by path;
    // a failure to sync or close fails the download.
    CO_TRY(base::with_context(file.sync_and_close(), "the update download failed"));
    transfer->progress->finished();
    co_return Result<void>{};
}

// Signature, trusted comment, unpacking, probe and the switch: all on the blocking pool.
Result<void> verify_and_install(const Installation& installation, const Offer& offer, const fs::path& archive) {
    auto key = minisign::parse_public_key(update_public_key());
    if (!key) return fail(update_public_key().empty() ? "This build has no update key." : key.error().text());
    auto signature = TRY(minisign::parse_signature(offer.signature));
    // The signature is checked before the comment is compared and before install_archive reads the
    // archive, so nothing is unpacked from a file that did not verify.
    auto comment = TRY(minisign::verify_file(archive, signature, *key));
    // The manifest is not signed: only the trusted comment says which release this is.
    if (comment != "version:" + offer.version + " file:" + offer.archive_name) {
        LOG_WARN(TARGET, "the signed release is not the one offered", {"trusted_comment", comment},
                 {"offered", offer.version}, {"file", offer.archive_name});
        const auto for_version = "version:" + offer.version + " file:";
        // Tells a wrong file of the right version from a wrong version. The " file:" at the end
        // keeps 1.4.0 from matching a comment for 1.4.01.
        if (comment.starts_with(for_version))
            return fail("the update signature is for another file (" + comment.substr(for_version.size()) +
                        "), not the offered " + offer.archive_name);
        return fail(std::string(VERSION_MISMATCH));
    }
    return install_archive(installation, archive, offer.version);
}

}  // namespace

desktop::Task<Result<void>> install_update(std::shared_ptr<const Update> update,
                                           std::shared_ptr<desktop::ProgressChannel> channel, Installation installation,
                                           std::chrono::milliseconds deadline) {
    // A reference into `update`, which the coroutine's frame keeps alive across the suspensions
    // below.
    const auto& offer = update->offer;
    // The random ending gives each download its own name under `versions`, and 0600 keeps the file
    // to its owner.
    auto file = base::TempFile::create(installation.root / "versions" / (std::string(DOWNLOAD_PREFIX) + base::random_hex(8)), 0600);
    if (!file) co_return std::unexpected(file.error());
    LOG_INFO(TARGET, "downloading update", {"version", offer.version}, {"url", net::mask_url(offer.url)});
    auto pending = download(offer, *file, std::move(channel), deadline);
    auto downloaded = co_await std::move(pending);
    if (!downloaded) co_return std::unexpected(downloaded.error());
    auto archive = file->path();
    // Captures copies, since the work runs on another thread and must not depend on this
    // coroutine's frame. `file` itself stays in the frame until the work is done.
    auto work = [installation, offer, archive] { return verify_and_install(installation, offer, archive); };
    auto installed = co_await desktop::spawn_blocking(std::move(work));
    co_return installed;
}

}  // namespace updater
