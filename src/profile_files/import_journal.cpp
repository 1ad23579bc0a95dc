#include "profile_files/import_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/scope.hpp"
#include "logging/log.hpp"
#include "profile_files/journal_reader.hpp"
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

// The row the bound is reckoned from is one the writer writes.
static_assert(looks_like_uuid(SAME_ROW_IN_JOURNAL.substr(1, 36)) &&
              SAME_ROW_IN_JOURNAL.substr(41, COOKIES_FILE.size()) == COOKIES_FILE);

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
Placed place_file(int profiles, const fs::path& root, std::int64_t id, std::string_view name, std::string_view bytes) {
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

// The files into their rows' folders, one at a time, then flushed. A file not
// placed for now, or a failed flush, keeps the journal: it is the only copy of
// those files, and the next start lays them out again.
class Layout {
public:
    // `files`: how many will be placed, for the stage halfway.
    Layout(fs::path root, std::size_t files) : root_(std::move(root)), files_(files), profiles_(open_profiles(root_)) {
        out_.placed.reserve(files);
    }

    void place(std::int64_t id, std::string_view name, std::string_view bytes) {
        const auto n = out_.placed.size();
        if (n == files_ / 2 && n > 0) reached_import_stage("renamed-half");
        if (profiles_)
            out_.placed.push_back(place_file(profiles_->get(), root_, id, name, bytes));
        else
            out_.placed.push_back(unplaced(profiles_.error()));
        auto& placed = out_.placed.back();
        any_ = any_ || placed;
        if (!placed && !placed.error().for_good && !out_.keep_journal) {
            out_.keep_journal = true;
            out_.kept_for = placed.error().error;
        }
    }

    LaidOut finish() && {
        reached_import_stage("laid-out");
        if (!any_) return std::move(out_);
        if (auto flushed = flush_profiles(root_); !flushed) {
            out_.keep_journal = true;
            out_.kept_for = flushed.error();
        }
        return std::move(out_);
    }

private:
    fs::path root_;
    std::size_t files_;
    std::expected<base::UniqueFd, int> profiles_;
    LaidOut out_;
    bool any_ = false;
};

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
    Layout layout(path_.parent_path(), files.size());
    for (const auto& file : files) layout.place(ids.at(file.uuid), file.name, file.bytes);
    auto laid = std::move(layout).finish();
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

void left_for_next_start(const fs::path& journal, const AppError& error) {
    LOG_WARN(TARGET, "import: interrupted import left for the next start", {"path", journal.string()},
             {"error", error.text()});
}

std::string too_large() { return "larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) + " MiB"; }

// A journal, opened only when it is a regular file of the folder within the
// bound. Anything else at its name (a link, a FIFO, a device, a folder) is set
// aside without being opened: opening one may wait for a writer, reach a
// device or follow a link.
std::optional<base::UniqueFd> open_journal(int profiles, const fs::path& journal) {
    const auto name = journal.filename().string();
    struct stat seen{};
    if (::fstatat(profiles, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        left_for_next_start(journal, AppError::io_errno(errno));
        return std::nullopt;
    }
    if (!S_ISREG(seen.st_mode)) {
        set_aside(profiles, journal, UNREADABLE_SUFFIX, "not a regular file");
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(seen.st_size) > MAX_JOURNAL_BYTES) {
        set_aside(profiles, journal, TOO_LARGE_SUFFIX, too_large());
        return std::nullopt;
    }
    const int fd = ::openat(profiles, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        left_for_next_start(journal, AppError::io_errno(errno));
        return std::nullopt;
    }
    base::UniqueFd file(fd);
    struct stat opened{};
    // Replaced between the look and the open: the next start looks at what is there then.
    if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
        opened.st_ino != seen.st_ino) {
        left_for_next_start(journal, AppError::io_errno(EAGAIN));
        return std::nullopt;
    }
    return file;
}

enum class Pass { Read, Failed, SetAside };

// How a pass over the journal went; set aside when it is not the writer's
// object or ran past the bound, left for the next start at a failed read.
Pass pass_of(int profiles, const fs::path& journal, const JournalRead& read) {
    using enum JournalRead::Outcome;
    switch (read.outcome) {
        case Read: return Pass::Read;
        case ReadFailed: left_for_next_start(journal, AppError::io_errno(read.read_errno)); return Pass::Failed;
        case OverBound: set_aside(profiles, journal, TOO_LARGE_SUFFIX, too_large()); return Pass::SetAside;
        // Written whole under its name: one that does not parse as the writer's
        // object was damaged after, and holds nothing that can be trusted.
        case NotObject: set_aside(profiles, journal, UNREADABLE_SUFFIX, "not an object"); return Pass::SetAside;
        case NotJson: set_aside(profiles, journal, UNREADABLE_SUFFIX, "does not parse: " + read.error); return Pass::SetAside;
    }
    return Pass::Failed;
}

// The committed rows among a journal's, looked up a batch at a time as the
// first pass names them, with where each of their files starts. The writer
// keys its rows by UUID and a row's files by name, so it never writes either
// twice: a journal where a committed row or one of its files recurs is none of
// its, and laying it out would write the same files again for each. Only the
// committed rows' UUIDs are kept to tell (their files are kept for the second
// pass anyway); a row never committed is looked up and let go.
class CommittedRows {
public:
    explicit CommittedRows(const IdsOfUuids& ids_of) : ids_of_(ids_of) {}

    void add(const std::string& uuid) {
        // Not after it: the row's files are noted as they come.
        if (uuids_.size() >= LOOKUP_BATCH) look_up();
        uuids_.push_back(uuid);
        files_of_.emplace_back();
    }
    // Always of the row added last: a row's files come before the next row.
    void add_file(std::string_view name, std::uint64_t at) {
        if (files_of_.empty()) return;
        auto& row = files_of_.back();
        auto& slot = name == COOKIES_FILE ? row.cookies : row.origins;
        if (slot != NONE) row.again = true;
        slot = at;
    }

    // The lookup's failure, if any; after it no row is known.
    Result<void> finish() {
        look_up();
        if (failed_) return fail(std::move(*failed_));
        return {};
    }
    // Why the journal is none of the writer's, when a committed row showed it.
    const std::optional<std::string>& recurs() const { return recurs_; }
    std::size_t rows() const { return ids_.size(); }
    // The committed rows' files in journal order: where each starts, and its row's id and name.
    const std::vector<std::uint64_t>& file_starts() const { return starts_; }
    const std::vector<std::pair<std::int64_t, std::string_view>>& file_places() const { return places_; }

private:
    // Each lookup opens a connection of its own: at the bound this is a few
    // dozen of them, for a batch of a few MiB.
    static constexpr std::size_t LOOKUP_BATCH = 65536;
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    struct Files {
        std::uint64_t cookies = NONE;
        std::uint64_t origins = NONE;
        bool again = false;
    };

    void look_up() {
        if (!uuids_.empty() && !failed_ && !recurs_) {
            if (auto found = ids_of_(uuids_)) {
                keep(*found);
            } else {
                failed_ = std::move(found.error());
                ids_.clear();
                starts_.clear();
                places_.clear();
            }
        }
        uuids_.clear();
        files_of_.clear();
    }

    void keep(const std::map<std::string, std::int64_t>& found) {
        for (std::size_t i = 0; i < uuids_.size(); ++i) {
            const auto id = found.find(uuids_[i]);
            if (id == found.end()) continue;
            const auto& files = files_of_[i];
            if (files.again) {
                recurs_ = "a file of committed row " + uuids_[i] + " recurs";
                return;
            }
            if (!ids_.emplace(uuids_[i], id->second).second) {
                recurs_ = "committed row " + uuids_[i] + " recurs";
                return;
            }
            std::pair<std::uint64_t, std::string_view> in_order[] = {{files.cookies, COOKIES_FILE},
                                                                     {files.origins, ORIGINS_FILE}};
            if (in_order[1].first < in_order[0].first) std::swap(in_order[0], in_order[1]);
            for (const auto& [at, name] : in_order) {
                if (at == NONE) continue;
                starts_.push_back(at);
                places_.emplace_back(id->second, name);
            }
        }
    }

    const IdsOfUuids& ids_of_;
    std::vector<std::string> uuids_;  // the batch to look up
    std::vector<Files> files_of_;     // its rows' files
    std::map<std::string, std::int64_t> ids_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::pair<std::int64_t, std::string_view>> places_;
    std::optional<AppError> failed_;
    std::optional<std::string> recurs_;
};

// One journal: its rows looked up in a first pass, the files of the committed
// ones read and laid out in a second, then the journal removed unless a file must wait.
void finish_journal(int profiles, const fs::path& root, const fs::path& journal, const IdsOfUuids& ids_of) {
    auto fd = open_journal(profiles, journal);
    if (!fd) return;
    CommittedRows rows(ids_of);
    JournalEvents names;
    names.row = [&](const std::string& uuid) { rows.add(uuid); };
    names.file = [&](const std::string&, std::string_view name, std::uint64_t at, std::string) { rows.add_file(name, at); };
    if (pass_of(profiles, journal, read_journal(fd->get(), MAX_JOURNAL_BYTES, names)) != Pass::Read) return;
    if (auto looked_up = rows.finish(); !looked_up) {
        // Without the rows it cannot tell what belongs to whom: the next start tries again.
        left_for_next_start(journal, looked_up.error());
        return;
    }
    if (rows.recurs()) {
        set_aside(profiles, journal, UNREADABLE_SUFFIX, *rows.recurs());
        return;
    }
    // Rows without an id were never committed. The others' files are laid out
    // again whole: nothing wrote to those profiles since the kill.
    const auto& places = rows.file_places();
    Layout layout(root, places.size());
    const auto second = places.empty() ? Pass::Read
                                       : pass_of(profiles, journal,
                                                 read_journal_files(fd->get(), MAX_JOURNAL_BYTES, rows.file_starts(),
                                                                    [&](std::size_t i, std::string bytes) {
                                                                        layout.place(places[i].first, places[i].second,
                                                                                     bytes);
                                                                    }));
    auto laid = std::move(layout).finish();
    if (second != Pass::Read) return;
    std::size_t moved = 0;
    for (const auto& placed : laid.placed) moved += placed ? 1 : 0;
    if (laid.keep_journal) {
        left_for_next_start(journal, *laid.kept_for);
        return;
    }
    remove_quietly(journal);
    LOG_INFO(TARGET, "import: interrupted import finished", {"rows", rows.rows()}, {"files", moved});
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
    for (const auto& journal : journals) finish_journal(profiles->get(), *root, journal, ids_of);
}

}  // namespace profile_files
