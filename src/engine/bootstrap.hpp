#pragma once

// Installing the browser engine: the verified download of a release archive
// and its unpacking into a version folder of the engine cache.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/task.hpp"
#include "base/result.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::backend {
enum class Backend;
}

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

namespace engine::bootstrap {

namespace fs = std::filesystem;

// ---- checksums ------------------------------------------------------------

// The digest that a SHA256SUMS text lists for `file_name`, in lower case.
std::optional<std::string> checksum_for(std::string_view sums, std::string_view file_name);

// SHA-256 over data fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The lower-case hex digest; the object is spent afterwards.
    std::string finish_hex();

private:
    void* ctx_;
};

// ---- unpacking --------------------------------------------------------------

// Where the system tools of the disk-image path live; tests point them at fakes.
struct SystemTools {
    fs::path hdiutil = "/usr/bin/hdiutil";
    fs::path ditto = "/usr/bin/ditto";
};

// Unpacks the archive into `version_dir`, replacing an older copy of that
// version. The kind of archive follows from `archive_name` (".dmg", ".zip",
// ".tar.xz" refused, anything else tar.gz). Blocking file-system work.
Result<void> extract_and_install(const fs::path& archive, const fs::path& version_dir, std::string_view archive_name,
                                 const SystemTools& tools = {});

// Unpacks a tar.gz archive into the existing folder `dest` under the same
// rules, but refuses the whole archive when one entry breaks them, or when
// it unpacks to more than `max_bytes`: for archives that must arrive whole.
Result<void> unpack_strict(const fs::path& archive, const fs::path& dest, std::uint64_t max_bytes);

// Copies the contents of `src` into `dst` with ditto (permissions, attributes and links kept).
Result<void> copy_tree(const fs::path& src, const fs::path& dst, const SystemTools& tools = {});

// A disk image attached on a mount folder; detached and removed when released.
class MountGuard {
public:
    MountGuard(fs::path mount, fs::path hdiutil) : mount_(std::move(mount)), hdiutil_(std::move(hdiutil)) {}
    ~MountGuard();
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

    const fs::path& mount() const { return mount_; }

private:
    fs::path mount_;
    fs::path hdiutil_;
};

// ---- progress -------------------------------------------------------------

// The payload of "engine-progress".
struct EngineProgress {
    std::string stage;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;

    bool operator==(const EngineProgress&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("stage", stage);
        f("downloaded", downloaded);
        f("total", total);
    }

    static constexpr std::string_view type_module = "radivedodere_roz::engine::bootstrap";
    static constexpr std::string_view type_name = "EngineProgress";
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// Sends "engine-progress" to every window and listener.
void emit(const desktop::AppHandle& app, std::string_view stage, std::uint64_t downloaded, std::uint64_t total);

// ---- download ---------------------------------------------------------------

// The body of the first address that answers without an error status, or the last failure's text.
desktop::Task<Result<std::string>> fetch_text(std::vector<std::string> urls);

// Streams the first address that answers completely into `part` and returns
// the SHA-256 of what was written. Every address starts the file afresh.
desktop::Task<Result<std::string>> download_to_file(std::vector<std::string> urls, fs::path part,
                                                    desktop::AppHandle app);

// ---- install ------------------------------------------------------------------

// Makes the installed executable runnable (0755 added) when it resolves to a
// regular file inside `version_dir`, and clears the extended attributes of
// the version folder with "xattr", when there is one. Never fails.
void finalize_executable(backend::Backend backend, const fs::path& version_dir);

// The selected engine's executable, downloaded, verified and unpacked first
// when it is missing. One install runs at a time in the process; a caller
// that waited finds the engine the first one installed.
desktop::Task<Result<fs::path>> ensure_engine(desktop::AppHandle app);

}  // namespace engine::bootstrap
