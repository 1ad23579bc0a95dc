#include "engine/bootstrap/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <system_error>

#include "base/files.hpp"
#include "engine/bootstrap/tool.hpp"
#include "base/scope.hpp"
#include "engine/log_targets.hpp"
#include "logging/log.hpp"
#include "base/text.hpp"

namespace engine::bootstrap {
namespace {

constexpr auto TARGET = log_targets::BOOTSTRAP;

enum class ArchiveKind { DiskImage, Zip, TarXz, TarGz };

ArchiveKind kind_of(std::string_view name) {
    if (name.ends_with(".dmg")) return ArchiveKind::DiskImage;
    if (name.ends_with(".zip")) return ArchiveKind::Zip;
    if (name.ends_with(".tar.xz")) return ArchiveKind::TarXz;
    return ArchiveKind::TarGz;
}

using base::create_dirs;
using base::remove_quietly;

// ---- archive entries that may not be written --------------------------------

// An entry path must stay below the target folder: relative and without "..".
bool path_stays_inside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

// The components of a relative path, without "." and empty ones.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path)
        if (!part.empty() && part != ".") parts.push_back(part.string());
    return parts;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

// Whether a link in `folder` (components below `root`) pointing at `target`
// stays inside `root`, following the links already on disk the way the
// system would: a textual check alone lets "s -> ../.." in a deep folder and
// a link through "s/../.." climb out. Missing parts are taken as written; an
// absolute link, a step above `root` or a loop is an escape.
bool link_stays_inside(const fs::path& root, std::vector<std::string> folder, std::string_view target) {
    constexpr int MAX_LINKS = 40;
    int links = 0;
    std::vector<std::string> pending;  // reversed: the next component last
    auto push_target = [&](std::string_view text) {
        if (text.empty() || text.front() == '/') return false;
        auto parts = components(fs::path(text));
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
        return true;
    };
    if (!push_target(target)) return false;
    while (!pending.empty()) {
        auto part = std::move(pending.back());
        pending.pop_back();
        if (part == "..") {
            if (folder.empty()) return false;
            folder.pop_back();
            continue;
        }
        folder.push_back(std::move(part));
        auto here = joined(root, folder);
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (++links > MAX_LINKS) return false;
        std::error_code ec;
        auto next = fs::read_symlink(here, ec);
        if (ec) return false;
        folder.pop_back();
        if (!push_target(next.native())) return false;
    }
    return true;
}

// Why an entry is refused, or empty when it may be written. `root` is the
// resolved target folder, holding what was extracted so far.
std::string refusal(archive_entry* entry, const fs::path& root) {
    const char* raw = archive_entry_pathname(entry);
    std::string_view path = raw ? raw : "";
    if (!path_stays_inside(path)) return "path leaves the target folder";
    switch (archive_entry_filetype(entry)) {
        case AE_IFCHR:
        case AE_IFBLK:
        case AE_IFIFO:
        case AE_IFSOCK: return "not a file, folder or link";
        default: break;
    }
    auto folder = components(fs::path(path).parent_path());
    if (const char* hard = archive_entry_hardlink(entry)) {
        if (!path_stays_inside(hard)) return "hard link leaves the target folder";
        // A hard link to a symbolic link is that link again, in another folder.
        std::error_code ec;
        auto source = root / hard;
        if (fs::is_symlink(fs::symlink_status(source, ec))) {
            auto text = fs::read_symlink(source, ec);
            if (ec || !link_stays_inside(root, folder, text.native())) return "symbolic link leaves the target folder";
        }
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* sym = archive_entry_symlink(entry);
        if (!sym || !link_stays_inside(root, folder, sym)) return "symbolic link leaves the target folder";
    }
    return {};
}

// How an unpacking treats an entry it may not write: skipped (the engine's
// archives carry the odd stray link), or the whole archive refused.
struct Rules {
    bool refuse = false;
    std::uint64_t max_bytes = 0;  // 0: no cap
    // Files 0644, or 0755 with a run bit; folders 0755: never what the archive says beyond that.
    bool plain_modes = false;
};

// Removes the links of the tree to install that lead out of it. A link
// written early can be made to escape by one written later ("t -> a/s/../.."
// before "a/s -> .."), and dropping a wrapping folder moves every link one
// level up ("wrap/s -> .." would name the cache folder), so the tree is
// checked once more as a whole, as it will be installed.
Result<void> remove_escaping_links(const fs::path& root, bool refuse) {
    std::vector<fs::path> escaping;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        auto text = fs::read_symlink(it->path(), ec);
        auto folder = components(it->path().parent_path().lexically_relative(root));
        if (ec || !link_stays_inside(root, folder, text.native())) escaping.push_back(it->path());
    }
    if (ec) return fail(AppError::io(ec));
    if (refuse && !escaping.empty())
        return fail("archive entry " + base::to_utf8_lossy(escaping.front().lexically_relative(root).string()) +
                    " refused: symbolic link leaves the target folder");
    // Every link that resolves through an escaping one escapes too, so one pass finds them all.
    for (const auto& link : escaping) {
        LOG_WARN(TARGET, "archive entry not written: symbolic link leaves the target folder",
                 {"entry", base::to_utf8_lossy(link.lexically_relative(root).string())});
        fs::remove(link, ec);
        if (ec) return fail(AppError::io(ec));
    }
    return {};
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Unpacks a tar.gz or zip archive into `dest` (an existing folder).
Result<void> unpack(const fs::path& archive_path, const fs::path& dest, bool zip, const Rules& rules = {}) {
    const std::string open_prefix = zip ? "zip open: " : "tar extract: ";
    const std::string extract_prefix = zip ? "zip extract: " : "tar extract: ";

    base::UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return fail(AppError::io_errno(errno));
    const int fd = file.get();

    std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
    if (zip) {
        archive_read_support_format_zip(in.get());
    } else {
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_tar(in.get());
    }
    if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK) return fail(open_prefix + archive_error(in.get()));

    // The entry paths are joined onto a resolved folder, so that the writer's
    // link guard sees no link of the user's own file system on the way.
    std::error_code ec;
    auto root = fs::canonical(dest, ec);
    if (ec) return fail(AppError::io(ec));

    std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
    // Permission bits and times come from the archive, but never set-uid or
    // set-gid; nothing is written through a link or above the target.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    archive_entry* entry = nullptr;
    bool first = true;
    std::uint64_t unpacked = 0;
    auto too_large = [&] { return fail("the archive unpacks to more than " + std::to_string(rules.max_bytes >> 20) + " MiB"); };
    auto refused = [&](const std::string& entry_name, const std::string& why) {
        return fail("archive entry " + base::to_utf8_lossy(entry_name) + " refused: " + why);
    };
    for (;;) {
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail((first ? open_prefix : extract_prefix) + archive_error(in.get()));
        first = false;

        std::string original = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (auto why = refusal(entry, root); !why.empty()) {
            if (rules.refuse) return refused(original, why);
            LOG_WARN(TARGET, "archive entry not written: " + why, {"entry", original});
            archive_read_data_skip(in.get());
            continue;
        }
        archive_entry_set_pathname(entry, (root / original).c_str());
        if (const char* hard = archive_entry_hardlink(entry))
            archive_entry_set_hardlink(entry, (root / std::string(hard)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID));
        if (rules.plain_modes && archive_entry_filetype(entry) != AE_IFLNK) {
            const bool runs = archive_entry_filetype(entry) == AE_IFDIR || (archive_entry_perm(entry) & 0111) != 0;
            archive_entry_set_perm(entry, runs ? 0755 : 0644);
        }

        // A sparse entry takes its declared size on disk, however little data it carries.
        const bool declared = archive_entry_size_is_set(entry);
        if (rules.max_bytes > 0 && declared) {
            const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            if (size > rules.max_bytes - std::min(unpacked, rules.max_bytes)) return too_large();
            unpacked += size;
        }

        r = archive_write_header(out.get(), entry);
        if (r == ARCHIVE_FAILED) {
            if (rules.refuse) return refused(original, archive_error(out.get()));
            // Refused by the writer's own guards (a link on the way, a ".." it found).
            LOG_WARN(TARGET, "archive entry not written: " + archive_error(out.get()), {"entry", original});
            archive_read_data_skip(in.get());
            continue;
        }
        if (r < ARCHIVE_WARN) return fail(extract_prefix + archive_error(out.get()));

        if (archive_entry_size(entry) > 0 || !archive_entry_size_is_set(entry)) {
            const void* buf;
            size_t size;
            la_int64_t offset;
            for (;;) {
                r = archive_read_data_block(in.get(), &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return fail(extract_prefix + archive_error(in.get()));
                if (!declared) unpacked += size;
                if (rules.max_bytes > 0 && unpacked > rules.max_bytes) return too_large();
                if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
                    return fail(extract_prefix + archive_error(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(extract_prefix + archive_error(out.get()));
    }
    // Closing applies the folder permissions and times held back until now.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail(extract_prefix + archive_error(out.get()));
    return {};
}

// Copies every entry of the attached image, except hidden ones and the
// "Applications" link, into the staging folder.
Result<void> copy_from_image(const fs::path& mount, const fs::path& staging, const SystemTools& tools) {
    TRY(create_dirs(staging));
    std::error_code ec;
    fs::directory_iterator it(mount, ec);
    if (ec) return fail(AppError::io(ec));
    bool copied = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename();
        auto shown = base::to_utf8_lossy(name.string());
        if (shown.starts_with('.') || shown == "Applications") continue;
        TRY(copy_tree(it->path(), staging / name, tools));
        copied = true;
    }
    if (!copied) return fail("mounted disk image contained no app bundle");
    return {};
}

Result<void> unpack_disk_image(const fs::path& archive_path, const fs::path& staging, const SystemTools& tools) {
    auto mount = staging.parent_path() / (".mnt-" + std::to_string(::getpid()));
    remove_quietly(mount);
    TRY(create_dirs(mount));

    const auto attach = TRY(base::with_context(
        tool::run_captured(tools.hdiutil, {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                                           "-mountpoint", mount.string(), archive_path.string()}),
        "hdiutil attach failed to run"));
    if (!attach.success) {
        remove_quietly(mount);
        return fail("hdiutil attach failed: " + std::string(base::trim(base::to_utf8_lossy(attach.stderr_text))));
    }
    MountGuard guard(mount, tools.hdiutil);
    return copy_from_image(mount, staging, tools);
}

// The folder to install: a single wrapping folder is dropped, unless it is the app bundle itself.
Result<fs::path> install_root(const fs::path& staging) {
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::directory_iterator it(staging, ec);
    if (ec) return fail(AppError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(AppError::io(ec));
        entries.push_back(it->path());
    }
    if (entries.size() == 1 && fs::is_directory(entries.front(), ec) && entries.front().extension() != ".app")
        return entries.front();
    return staging;
}

}  // namespace

Result<void> unpack_strict(const fs::path& archive, const fs::path& dest, std::uint64_t max_bytes) {
    TRY(unpack(archive, dest, false, Rules{true, max_bytes, true}));
    return remove_escaping_links(dest, true);
}

Result<void> refuse_escaping_links(const fs::path& root) { return remove_escaping_links(root, true); }

MountGuard::~MountGuard() {
    auto detach = tool::run_inherited(hdiutil_, {"detach", "-quiet", mount_.string()});
    if (!detach || !detach->success) {
        LOG_WARN(TARGET, "hdiutil detach busy; forcing", {"mount", mount_.string()});
        (void)tool::run_inherited(hdiutil_, {"detach", "-force", "-quiet", mount_.string()});
    }
    remove_quietly(mount_);
}

Result<void> copy_tree(const fs::path& src, const fs::path& dst, const SystemTools& tools) {
    const auto run = TRY(base::with_context(tool::run_inherited(tools.ditto, {src.string(), dst.string()}),
                                            "ditto failed to run"));
    if (!run.success) return fail("ditto failed copying " + src.string());
    return {};
}

Result<void> extract_and_install(const fs::path& archive, const fs::path& version_dir, std::string_view archive_name,
                                 const SystemTools& tools) {
    auto parent = version_dir.parent_path();
    if (parent.empty()) return fail("bad install dir");

    auto staging = parent / (".staging-" + std::to_string(::getpid()));
    remove_quietly(staging);
    TRY(create_dirs(staging));
    // Removed unless the install went through: a failed extraction would
    // otherwise leave the whole unpacked engine behind.
    base::ScopeExit cleanup([&staging] { remove_quietly(staging); });

    switch (kind_of(archive_name)) {
        case ArchiveKind::DiskImage: TRY(unpack_disk_image(archive, staging, tools)); break;
        case ArchiveKind::Zip: TRY(unpack(archive, staging, true)); break;
        case ArchiveKind::TarXz: return fail("xz archives are only supported on Linux");
        case ArchiveKind::TarGz: TRY(unpack(archive, staging, false)); break;
    }

    auto root = TRY(install_root(staging));
    TRY(remove_escaping_links(root, false));
    remove_quietly(version_dir);
    TRY(create_dirs(parent));

    std::error_code ec;
    fs::rename(root, version_dir, ec);
    if (ec) {
        if (auto copied = copy_tree(root, version_dir, tools); !copied) {
            // A half-copied bundle would count as installed.
            remove_quietly(version_dir);
            return copied;
        }
        // The unpacked tree stays where it is when it was the staging folder itself.
        if (root == staging) cleanup.release();
    } else if (root == staging) {
        cleanup.release();
    }
    return {};
}

}  // namespace engine::bootstrap
