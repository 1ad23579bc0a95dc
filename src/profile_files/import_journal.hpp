#pragma once

// The files of a bulk import's rows, whole across a kill: one flushed journal
// per batch holds them from before the rows are committed until they lie,
// flushed, in the new profiles' folders.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "desktop/ipc.hpp"

namespace profile_files {

// One file of an imported row, known by its profile's UUID until the row exists.
struct ImportedFile {
    std::string uuid;
    std::string_view name;  // COOKIES_FILE or ORIGINS_FILE
    std::string bytes;
};

// A call's rows carry their files as JSON strings, and the journal writes the
// same strings no longer, each row's under its profile's UUID instead of the
// row's fields: the row that grows most is the smallest one with a file.
inline constexpr std::string_view SMALLEST_CALL_ROW = R"({"cookies_json":"[]"},)";
inline constexpr std::string_view SAME_ROW_IN_JOURNAL = R"("01890000-0000-7000-8000-000000000000":{"cookies.json":"[]"},)";

// The most the journal of a call of `call_bytes` holds, in whole MiB.
constexpr std::uint64_t journal_bytes_of_call(std::uint64_t call_bytes) {
    constexpr std::uint64_t MiB = 1ull << 20;
    const auto rows = call_bytes / SMALLEST_CALL_ROW.size() + 1;
    return (rows * SAME_ROW_IN_JOURNAL.size() + MiB - 1) / MiB * MiB;
}

// The largest journal a batch may write and a start reads: that of the largest
// call a page may send. Pretty-printed files can make more of a call; such a
// batch fails before anything is created. A larger journal found at start is
// not ours, and is set aside unread.
inline constexpr std::uint64_t MAX_JOURNAL_BYTES = journal_bytes_of_call(desktop::MAX_CALL_BYTES);
static_assert(MAX_JOURNAL_BYTES >= desktop::MAX_CALL_BYTES / SMALLEST_CALL_ROW.size() * SAME_ROW_IN_JOURNAL.size(),
              "a journal holds whatever files one call can carry");

class ImportJournal {
public:
    // The files in a new journal, on disk before it returns; any failure fails the batch.
    static Result<ImportJournal> write(const std::vector<ImportedFile>& files);

    ImportJournal(ImportJournal&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ImportJournal& operator=(ImportJournal&&) = delete;
    // The journal goes; once the rows are committed only after `lay_out`.
    ~ImportJournal();

    // After the commit: each file into the folder of its row's id, the files
    // flushed, then the journal removed; kept when a file failed for now (no
    // room) or the flush failed, for the next start. One result per file, in
    // order; a file that is in place counts as written.
    std::vector<Result<void>> lay_out(const std::vector<ImportedFile>& files,
                                      const std::map<std::string, std::int64_t>& ids);

private:
    explicit ImportJournal(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// At start, with the data folder locked: the journals an import killed midway
// (or a full disk) left are laid out into the folders of their committed rows,
// then removed. One over the bound, that does not parse, that names a
// committed row or one of its files twice (the writer never does), or that is
// no regular file (a link, a FIFO, a device) is set aside under a name that says so,
// unopened when it is no regular file; links are neither followed nor written
// through. A journal is read in two passes, never whole: the rows' UUIDs for
// the lookup, then the files one at a time.
// `ids_of` answers the ids of the committed rows among the UUIDs (the store's lookup).
using IdsOfUuids = std::function<Result<std::map<std::string, std::int64_t>>(const std::vector<std::string>& uuids)>;
void finish_interrupted_imports(const IdsOfUuids& ids_of);

// Tests only: called at each named point of an import ("staged", "committed",
// "renamed-half", "laid-out"), so that a test can end the process there.
using ImportStageHook = void (*)(std::string_view stage);
void set_import_stage_hook(ImportStageHook hook);
void reached_import_stage(std::string_view stage);

}  // namespace profile_files
