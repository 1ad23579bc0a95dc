#include "engine/bootstrap/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/runtime.hpp"
#include "engine/bootstrap/checksum.hpp"
#include "engine/bootstrap/progress.hpp"
#include "net/http.hpp"
#include "base/text.hpp"

namespace engine::bootstrap {
namespace {

// A dead address fails fast, and a server that stops sending (fewer than
// 4 KiB a second for a whole minute) ends the attempt instead of hanging the install.
constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
constexpr net::LowSpeed STALLED{4096, std::chrono::seconds{60}};

net::Request plain_get(std::string url) {
    net::Request request;
    request.url = std::move(url);
    request.connect_timeout = CONNECT_TIMEOUT;
    request.low_speed = STALLED;
    // What is downloaded here is run later: a redirect may not drop TLS.
    request.forbid_https_to_http = true;
    return request;
}

bool error_status(long status) { return status >= 400 && status <= 599; }

std::string status_failure(long status, std::string_view url) {
    return "HTTP status " + std::to_string(status) + " for url (" + std::string(url) + ")";
}

desktop::Task<Result<net::Response>> perform_off_thread(net::Request request) {
    auto work = [request = std::move(request)] { return net::perform(request); };
    auto response = co_await desktop::spawn_blocking(std::move(work));
    co_return response;
}

// One download attempt to the part file, run on the blocking pool.
struct Attempt {
    const desktop::AppHandle& app;
    const fs::path& part;
    Sha256 sha;
    int fd = -1;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::optional<std::string> refused;  // an error status: try the next address
    std::optional<AppError> fatal;       // the part file failed: stop altogether

    ~Attempt() {
        if (fd >= 0) ::close(fd);
    }

    bool on_head(const net::Head& head, std::string_view url) {
        if (error_status(head.status)) {
            refused = status_failure(head.status, url);
            return false;
        }
        total = head.content_length.value_or(0);
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            fatal = AppError::io_errno(errno);
            return false;
        }
        emit(app, "downloading", 0, total);
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        sha.update(chunk);
        for (auto rest = chunk; !rest.empty();) {
            auto n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                fatal = AppError::io_errno(errno);
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        downloaded += chunk.size();
        emit(app, "downloading", downloaded, total);
        return true;
    }
};

}  // namespace

desktop::Task<Result<std::string>> fetch_text(std::vector<std::string> urls) {
    std::string last = "no urls";
    for (const auto& url : urls) {
        // Named first: g++ 12 destroys temporaries of a co_await expression twice.
        auto request = plain_get(url);
        auto response = co_await perform_off_thread(std::move(request));
        if (!response) {
            last = response.error().text();
            continue;
        }
        if (error_status(response->status())) {
            last = status_failure(response->status(), url);
            continue;
        }
        co_return base::to_utf8_lossy(response->body);
    }
    co_return fail(last);
}

desktop::Task<Result<std::string>> download_to_file(std::vector<std::string> urls, fs::path part,
                                                    desktop::AppHandle app) {
    std::string last = "no urls";
    for (const auto& url : urls) {
        // The digest; none: the next address is tried; an error ends the download.
        auto attempt_once = [&]() -> Result<std::optional<std::string>> {
            Attempt attempt{app, part};
            auto request = plain_get(url);
            request.on_head = [&](const net::Head& head) { return attempt.on_head(head, url); };
            request.on_chunk = [&](std::string_view chunk) { return attempt.on_chunk(chunk); };
            auto response = net::perform(request);
            if (attempt.fatal) return fail(std::move(*attempt.fatal));
            if (attempt.refused) {
                last = *attempt.refused;
                return std::optional<std::string>();
            }
            if (!response) {
                last = response.error().text();
                return std::optional<std::string>();
            }
            return attempt.sha.finish_hex();
        };
        auto outcome = co_await desktop::spawn_blocking(std::move(attempt_once));
        auto digest = CO_TRY(std::move(outcome));
        if (digest) co_return std::move(*digest);
    }
    base::remove_quietly(part);
    co_return fail("download failed: " + last);
}

}  // namespace engine::bootstrap
