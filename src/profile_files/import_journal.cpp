#include "profile_files/import_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/scope.hpp"
#include "logging/log.hpp"
#include "profile_files/log_targets.hpp"
#include "profile_files/profile_paths.hpp"

namespace profile_files {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr auto TARGET = log_targets::COMMANDS;
constexpr std::string_view JOURNAL_PREFIX = ".import-";
constexpr std::string_view JOURNAL_SUFFIX = ".journal";
constexpr std::string_view TOO_LARGE_SUFFIX = ".too-large";
constexpr std::string_view UNREADABLE_SUFFIX = ".unreadable";
constexpr mode_t FILE_MODE = 0600;

ImportStageHook g_stage_hook = nullptr;

bool is_journal_name(std::string_view name) {
    return name.starts_with(JOURNAL_PREFIX) && name.ends_with(JOURNAL_SUFFIX) && !paths::is_temp_sibling(name);
}

bool looks_like_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Why a file did not reach its place: for good (a link or a file where a
// folder belongs, a folder at the file's name), or for now (no room, a failed
// write), when the journal keeps it for the next start.
struct Unplaced {
    AppError error;
    bool for_good;
};
using Placed = std::expected<void, Unplaced>;

bool refused(int err) { return err == ENOTDIR || err == ELOOP || err == EISDIR; }

std::unexpected<Unplaced> unplaced(int err) { return std::unexpected(Unplaced{AppError::io_errno(err), refused(err)}); }

// The "profiles" folder itself, only when it is a real folder of the data folder.
std::expected<base::UniqueFd, int> open_profiles(const fs::path& profiles) {
    const int fd = ::open(profiles.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    const base::UniqueFd data(fd);
    auto opened = paths::open_folder_below(data.get(), profiles.filename());
    if (!opened && refused(opened.error()))
        LOG_WARN(TARGET, "import: a link where the profiles folder belongs left alone", {"path", profiles.string()});
    return opened;
}

// A whole new file under its name in the profile's folder, through a temporary
// sibling and a rename: a kill leaves the old name or the whole file. Neither
// the folder nor the name is followed when it is a link. Not flushed: the
// journal holds the bytes until one flush of the whole batch.
Placed place(int profiles, const fs::path& root, std::int64_t id, std::string_view name, std::string_view bytes) {
    const auto folder = std::to_string(id);
    auto dir = paths::open_folder_below(profiles, folder, true);
    if (!dir) {
        if (refused(dir.error()))
            LOG_WARN(TARGET, "import: a link or file where a profile's folder belongs left alone",
                     {"path", (root / folder).string()});
        return unplaced(dir.error());
    }
    const auto tmp = paths::temp_sibling(fs::path(name)).filename();
    const int fd = ::openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return unplaced(errno);
    base::UniqueFd file(fd);
    base::ScopeExit drop_tmp([&] { ::unlinkat(dir->get(), tmp.c_str(), 0); });
    if (::fchmod(file.get(), FILE_MODE) != 0) return unplaced(errno);
    if (auto written = base::write_all(file.get(), bytes); !written)
        return std::unexpected(Unplaced{written.error(), false});
    if (auto closed = file.close(); !closed) return std::unexpected(Unplaced{closed.error(), false});
    // A link at the name is replaced itself, never written through.
    if (::renameat(dir->get(), tmp.c_str(), dir->get(), std::string(name).c_str()) != 0) return unplaced(errno);
    drop_tmp.release();
    return {};
}

// One flush of the file system the profiles live on: the batch's files and
// names reach the disk in one journal commit of the file system, where a
// flush per file costs one each.
Result<void> flush_profiles(const fs::path& profiles) {
    auto fd = TRY(base::open_fd(profiles, O_RDONLY | O_DIRECTORY));
    if (::syncfs(fd.get()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

// The outcome of laying out a batch: one result per file, and whether the
// journal must stay because some files may not be on disk yet.
struct LaidOut {
    std::vector<Placed> placed;
    bool keep_journal = false;
    std::optional<AppError> kept_for;
};

// The files into their rows' folders, then flushed. Every file's row has an id.
// A file not placed for now, or a failed flush, keeps the journal: it is the
// only copy of those files, and the next start lays them out again.
LaidOut place_all(const fs::path& root, const std::vector<ImportedFile>& files,
                  const std::map<std::string, std::int64_t>& ids) {
    LaidOut out;
    out.placed.reserve(files.size());
    auto profiles = open_profiles(root);
    bool any = false;
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (n == files.size() / 2 && n > 0) reached_import_stage("renamed-half");
        const auto& file = files[n];
        if (profiles)
            out.placed.push_back(place(profiles->get(), root, ids.at(file.uuid), file.name, file.bytes));
        else
            out.placed.push_back(unplaced(profiles.error()));
        auto& placed = out.placed.back();
        any = any || placed;
        if (!placed && !placed.error().for_good && !out.keep_journal) {
            out.keep_journal = true;
            out.kept_for = placed.error().error;
        }
    }
    reached_import_stage("laid-out");
    if (!any) return out;
    if (auto flushed = flush_profiles(root); !flushed) {
        out.keep_journal = true;
        out.kept_for = flushed.error();
    }
    return out;
}

using base::remove_quietly;

}  // namespace

void set_import_stage_hook(ImportStageHook hook) { g_stage_hook = hook; }

void reached_import_stage(std::string_view stage) {
    if (g_stage_hook) g_stage_hook(stage);
}

Result<ImportJournal> ImportJournal::write(const std::vector<ImportedFile>& files) {
    Json rows = Json::object();
    for (const auto& file : files) rows[file.uuid][std::string(file.name)] = file.bytes;
    auto text = rows.dump();
    // The start reads no journal larger than this: a batch whose files would
    // make one fails before anything is created.
    if (text.size() > MAX_JOURNAL_BYTES)
        return fail("the import's files are larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) + " MiB");
    const auto path = TRY(profiles_dir()) / (std::string(JOURNAL_PREFIX) + base::random_hex(8) + std::string(JOURNAL_SUFFIX));
    // Written whole and flushed, with its name, before it returns: a journal
    // under its own name is always complete.
    TRY(paths::atomic_write(path, text, FILE_MODE));
    return ImportJournal(path);
}

ImportJournal::~ImportJournal() {
    if (!path_.empty()) remove_quietly(path_);
}

std::vector<Result<void>> ImportJournal::lay_out(const std::vector<ImportedFile>& files,
                                                 const std::map<std::string, std::int64_t>& ids) {
    auto laid = place_all(path_.parent_path(), files, ids);
    std::vector<Result<void>> results;
    results.reserve(laid.placed.size());
    for (auto& placed : laid.placed)
        results.push_back(placed ? Result<void>{} : Result<void>(fail(std::move(placed.error().error))));
    // A file refused for good counts as failed and goes with the journal, so a
    // later start never puts an import's files over newer ones.
    const auto path = std::exchange(path_, {});
    if (laid.keep_journal)
        LOG_WARN(TARGET, "import: files kept in the journal for the next start", {"error", laid.kept_for->text()});
    else
        remove_quietly(path);
    return results;
}

namespace {

// A journal that cannot be ours, or cannot be read as one, goes out of the
// way under a name that says why, where the user can still find it.
void set_aside(int profiles, const fs::path& journal, std::string_view suffix, std::string_view why) {
    const auto name = journal.filename().string();
    const auto aside = name + std::string(suffix);
    if (::renameat(profiles, name.c_str(), profiles, aside.c_str()) != 0) {
        LOG_WARN(TARGET, "import: journal not set aside", {"path", journal.string()}, {"reason", why},
                 {"error", AppError::io_errno(errno).text()});
        return;
    }
    LOG_WARN(TARGET, "import: journal set aside", {"path", (journal.parent_path() / aside).string()}, {"reason", why});
}

// A journal's text, read only when it is a file of the folder (not a link)
// within the bound. Empty when it was set aside or left alone.
std::optional<std::string> read_journal(int profiles, const fs::path& journal) {
    const auto name = journal.filename().string();
    const int fd = ::openat(profiles, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        LOG_WARN(TARGET, refused(err) ? "import: a link where a journal belongs left alone"
                                      : "import: interrupted import left for the next start",
                 {"path", journal.string()}, {"error", AppError::io_errno(err).text()});
        return std::nullopt;
    }
    base::UniqueFd file(fd);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_WARN(TARGET, "import: a journal that is no file left alone", {"path", journal.string()});
        return std::nullopt;
    }
    const auto too_large = "larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) + " MiB";
    if (static_cast<std::uint64_t>(st.st_size) > MAX_JOURNAL_BYTES) {
        set_aside(profiles, journal, TOO_LARGE_SUFFIX, too_large);
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t have = 0;
    // One byte past the size tells a journal that grew since the stat.
    text.resize(text.size() + 1);
    while (have < text.size()) {
        const auto count = ::read(file.get(), text.data() + have, text.size() - have);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"path", journal.string()},
                     {"error", AppError::io_errno(errno).text()});
            return std::nullopt;
        }
        if (count == 0) break;
        have += static_cast<std::size_t>(count);
    }
    if (have > static_cast<std::size_t>(st.st_size)) {
        set_aside(profiles, journal, TOO_LARGE_SUFFIX, too_large);
        return std::nullopt;
    }
    text.resize(have);
    return text;
}

}  // namespace

void finish_interrupted_imports(const IdsOfUuids& ids_of) {
    auto root = profiles_dir();
    if (!root) return;
    auto profiles = open_profiles(*root);
    if (!profiles) return;
    std::vector<fs::path> journals;
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec))
        if (is_journal_name(it->path().filename().string())) journals.push_back(it->path());
    for (const auto& journal : journals) {
        auto text = read_journal(profiles->get(), journal);
        if (!text) continue;
        // Written whole under its name: one that does not parse as the writer's
        // object was damaged after, and holds nothing that can be trusted.
        auto doc = base::json::parse(*text);
        text.reset();
        if (!doc || !doc->value.is_object()) {
            set_aside(profiles->get(), journal, UNREADABLE_SUFFIX,
                      doc ? std::string("not an object") : "does not parse: " + doc.error().text());
            continue;
        }
        std::vector<ImportedFile> files;
        std::vector<std::string> uuids;
        for (auto& [uuid, named] : doc->value.items()) {
            if (!looks_like_uuid(uuid) || !named.is_object()) continue;
            uuids.push_back(uuid);
            for (std::string_view name : {COOKIES_FILE, ORIGINS_FILE}) {
                auto bytes = named.find(name);
                if (bytes != named.end() && bytes->is_string())
                    files.push_back({uuid, name, std::move(bytes->get_ref<std::string&>())});
            }
        }
        doc->value = Json();
        auto ids = ids_of(uuids);
        if (!ids) {
            // Without the rows it cannot tell what belongs to whom: the next start tries again.
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"error", ids.error().text()});
            continue;
        }
        // Rows without an id were never committed. The others' files are laid
        // out again whole: nothing wrote to those profiles since the kill.
        std::erase_if(files, [&](const ImportedFile& file) { return !ids->contains(file.uuid); });
        auto laid = place_all(*root, files, *ids);
        std::size_t moved = 0;
        for (const auto& placed : laid.placed) moved += placed ? 1 : 0;
        if (laid.keep_journal) {
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"error", laid.kept_for->text()});
            continue;
        }
        remove_quietly(journal);
        LOG_INFO(TARGET, "import: interrupted import finished", {"rows", ids->size()}, {"files", moved});
    }
}

}  // namespace profile_files
