#include "profile_files/import_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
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

// A whole new file under the target's name, through a temporary sibling and a
// rename: a kill leaves the old name or the whole file. Not flushed: the
// journal holds the bytes until one flush of the whole batch.
Result<void> place(const fs::path& target, std::string_view bytes) {
    TRY(base::create_dirs(target.parent_path()));
    auto tmp = TRY(base::TempFile::create(paths::temp_sibling(target), FILE_MODE));
    TRY(tmp.write(bytes));
    TRY(tmp.close());
    if (::rename(tmp.path().c_str(), target.c_str()) != 0) return fail(AppError::io_errno(errno));
    tmp.keep();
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

// The files into their rows' folders, then flushed; a failed flush fails every
// file it should have kept. Every file's row has an id.
std::vector<Result<void>> place_all(const fs::path& profiles, const std::vector<ImportedFile>& files,
                                    const std::map<std::string, std::int64_t>& ids) {
    std::vector<Result<void>> results;
    results.reserve(files.size());
    bool any = false;
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (n == files.size() / 2 && n > 0) reached_import_stage("renamed-half");
        const auto& file = files[n];
        results.push_back(place(profiles / std::to_string(ids.at(file.uuid)) / file.name, file.bytes));
        any = any || results.back();
    }
    reached_import_stage("laid-out");
    if (!any) return results;
    if (auto flushed = flush_profiles(profiles); !flushed)
        for (auto& result : results)
            if (result) result = fail(flushed.error());
    return results;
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
    const auto path = TRY(profiles_dir()) / (std::string(JOURNAL_PREFIX) + base::random_hex(8) + std::string(JOURNAL_SUFFIX));
    // Written whole and flushed, with its name, before it returns: a journal
    // under its own name is always complete.
    TRY(paths::atomic_write(path, rows.dump(), FILE_MODE));
    return ImportJournal(path);
}

ImportJournal::~ImportJournal() {
    if (!path_.empty()) remove_quietly(path_);
}

std::vector<Result<void>> ImportJournal::lay_out(const std::vector<ImportedFile>& files,
                                                 const std::map<std::string, std::int64_t>& ids) {
    auto results = place_all(path_.parent_path(), files, ids);
    // Files that failed to reach the disk are counted as failed writes: the
    // journal goes with the rest, so a later start never puts an import's
    // files over newer ones.
    remove_quietly(std::exchange(path_, {}));
    return results;
}

void finish_interrupted_imports(const store::Store& store) {
    auto root = profiles_dir();
    if (!root) return;
    std::vector<fs::path> journals;
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (is_journal_name(it->path().filename().string()) && it->is_regular_file(kind_ec))
            journals.push_back(it->path());
    }
    for (const auto& journal : journals) {
        auto text = base::read_file(journal);
        if (!text) {
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"error", text.error().text()});
            continue;
        }
        // Written whole under its name: one that does not parse has nothing to lay out.
        std::vector<ImportedFile> files;
        std::vector<std::string> uuids;
        if (auto doc = base::json::parse(*text); doc && doc->value.is_object()) {
            for (auto& [uuid, named] : doc->value.items()) {
                if (!looks_like_uuid(uuid) || !named.is_object()) continue;
                uuids.push_back(uuid);
                for (std::string_view name : {COOKIES_FILE, ORIGINS_FILE}) {
                    auto bytes = named.find(name);
                    if (bytes != named.end() && bytes->is_string()) files.push_back({uuid, name, bytes->get<std::string>()});
                }
            }
        }
        auto ids = store.ids_of_uuids(uuids);
        if (!ids) {
            // Without the rows it cannot tell what belongs to whom: the next start tries again.
            LOG_WARN(TARGET, "import: interrupted import left for the next start", {"error", ids.error().text()});
            continue;
        }
        // Rows without an id were never committed. The others' files are laid
        // out again whole: nothing wrote to those profiles since the kill.
        std::erase_if(files, [&](const ImportedFile& file) { return !ids->contains(file.uuid); });
        std::size_t moved = 0;
        for (const auto& placed : place_all(*root, files, *ids)) moved += placed ? 1 : 0;
        remove_quietly(journal);
        LOG_INFO(TARGET, "import: interrupted import finished", {"rows", ids->size()}, {"files", moved});
    }
}

}  // namespace profile_files
