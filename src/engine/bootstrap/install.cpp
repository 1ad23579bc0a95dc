#include "engine/bootstrap/install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "base/files.hpp"
#include "desktop/app_handle.hpp"
#include "base/env.hpp"
#include "base/scope.hpp"
#include "desktop/runtime.hpp"
#include "engine/backend.hpp"
#include "engine/backend/release.hpp"
#include "engine/binary.hpp"
#include "engine/bootstrap/checksum.hpp"
#include "engine/bootstrap/download.hpp"
#include "engine/bootstrap/extract.hpp"
#include "engine/bootstrap/progress.hpp"
#include "engine/bootstrap/tool.hpp"
#include "base/text.hpp"

namespace engine::bootstrap {
namespace {

namespace asio = boost::asio;

// At most one install at a time: two would share the part file and the
// version folder. A channel with room for one message is the lock: sending
// waits while it is full, and receiving (from any thread) frees it.
class InstallLock {
public:
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    class Guard {
    public:
        explicit Guard(Channel* channel) : channel_(channel) {}
        Guard(Guard&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
        Guard(const Guard&) = delete;
        ~Guard() {
            if (channel_) channel_->try_receive([](boost::system::error_code) {});
        }

    private:
        Channel* channel_;
    };

    static desktop::Task<Guard> acquire() {
        static Channel channel(desktop::runtime().executor(), 1);
        co_await channel.async_send(boost::system::error_code{}, asio::use_awaitable);
        co_return Guard(&channel);
    }
};

desktop::Task<Result<std::string>> expected_digest(const backend::InstallSpec& release) {
    if (const auto* fixed = std::get_if<backend::ChecksumSource::Fixed>(&release.checksum_source.form))
        co_return base::to_lower_ascii(fixed->sha256);
    const auto& sums = std::get<backend::ChecksumSource::SumsUrls>(release.checksum_source.form);
    auto fetched = co_await fetch_text(sums.urls);
    const auto text = CO_TRY(base::with_context(std::move(fetched), "fetch failed"));
    auto digest = checksum_for(text, release.archive);
    if (!digest) co_return fail("no checksum for " + release.archive + " in SHA256SUMS");
    co_return *digest;
}

Result<backend::InstallSpec> install_spec_for(backend::Backend backend) {
    if (backend == backend::Backend::FpChromium) return backend::fpchromium::install_spec();
    return backend::cloak::install_spec();
}

// The "xattr" tool, looked up once on the search path; none when it is not there.
const std::optional<fs::path>& xattr_tool() {
    static const std::optional<fs::path> found = base::find_executable("xattr");
    return found;
}

// `exe` resolved, when it is a regular file inside `version_dir`: an archive's
// links must not make a file elsewhere the engine that is started.
std::optional<fs::path> resolved_inside(const fs::path& exe, const fs::path& version_dir) {
    std::error_code ec;
    auto folder = fs::canonical(version_dir, ec);
    if (ec) return std::nullopt;
    auto real = fs::canonical(exe, ec);
    if (ec) return std::nullopt;
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    if (end != folder.end() || at == real.end()) return std::nullopt;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return real;
}

}  // namespace

void finalize_executable(backend::Backend backend, const fs::path& version_dir) {
    auto exe = binary::find_binary(backend);
    if (auto real = exe ? resolved_inside(*exe, version_dir) : std::nullopt) {
        struct stat st {};
        if (::lstat(real->c_str(), &st) == 0) ::chmod(real->c_str(), (st.st_mode & 07777) | 0755);
    }
    // Clears the quarantine mark of the whole bundle, so that it starts without a download warning.
    if (const auto& xattr = xattr_tool())
        (void)tool::run_captured(*xattr, {"-cr", base::to_utf8_lossy(version_dir.string())});
}

desktop::Task<Result<fs::path>> ensure_engine(desktop::AppHandle app) {
    auto lock = co_await InstallLock::acquire();

    const auto backend = backend::selection().backend;
    if (auto found = binary::find_binary(backend)) co_return *found;

    auto release = CO_TRY(install_spec_for(backend));
    auto cache = binary::cache_dir(backend);
    if (!cache) co_return fail("cannot resolve engine cache dir");
    CO_TRY(base::create_dirs(*cache));
    auto version_dir = *cache / (std::string(backend::version_prefix(backend)) + release.version);

    // co_await stays outside CO_TRY: g++ 12 cannot suspend inside a statement expression.
    auto expected = co_await expected_digest(release);
    if (!expected) co_return std::unexpected(std::move(expected).error());

    auto part = *cache / (release.archive + ".part");
    // Declared after the lock, so it runs before the next install may write the part file. A download
    // that was refused, failed its check or was aborted is of no use: the next attempt starts afresh.
    base::ScopeExit remove_part([&part] { base::remove_quietly(part); });
    auto digest = co_await download_to_file(release.archive_urls, part, app);
    if (!digest) co_return std::unexpected(std::move(digest).error());

    emit(app, "verifying", 0, 0);
    if (*digest != *expected)
        co_return fail("engine download failed checksum verification (" +
                       std::string(backend::display_name(backend)) + " " + release.version + ")");

    emit(app, "extracting", 0, 0);
    // Finishing the executable runs a tool, so it is blocking work too; in the same run no
    // suspension point (where an abort ends the task) lies between unpacking and finishing.
    auto unpack = [part, version_dir, archive = release.archive, backend]() -> Result<void> {
        try {
            TRY(extract_and_install(part, version_dir, archive));
            if (auto exe = binary::find_binary(backend); exe && !resolved_inside(*exe, version_dir)) {
                // Left in place, the folder would be found as an installed engine next time.
                base::remove_quietly(version_dir);
                return fail("engine executable lies outside its version folder");
            }
            finalize_executable(backend, version_dir);
            return {};
        } catch (const std::exception& e) {
            return fail(std::string("engine extract task failed: ") + e.what());
        }
    };
    auto extracted = co_await desktop::spawn_blocking(std::move(unpack));
    if (!extracted) {
        // Left for the next attempt, which truncates it.
        remove_part.release();
        co_return std::unexpected(std::move(extracted).error());
    }
    emit(app, "done", 0, 0);

    auto installed = binary::find_binary(backend);
    if (!installed) co_return fail("engine installed but executable not found in the expected layout");
    co_return *installed;
}

}  // namespace engine::bootstrap
