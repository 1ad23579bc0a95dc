#pragma once

// The reader of an import journal's text: strict JSON read from the file as
// it goes by, a piece at a time, building no tree. It hands on the rows (the
// root object's members named by a UUID whose values are objects) and their
// files (a row's string members named as one), so that a reader holds no more
// than a piece of the file and the one file it is handed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace profile_files {

// A profile's UUID as the store makes them: lower-case, with its dashes.
constexpr bool looks_like_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

struct JournalEvents {
    std::function<void(const std::string& uuid)> row;
    // `bytes` is empty unless `keep_files`: a pass that only counts does not copy
    // them. `at` is where the file's string starts, for `read_journal_files`.
    std::function<void(const std::string& uuid, std::string_view name, std::uint64_t at, std::string bytes)> file;
    bool keep_files = false;
};

struct JournalRead {
    enum class Outcome { Read, NotJson, NotObject, OverBound, ReadFailed };
    Outcome outcome = Outcome::Read;
    std::string error;   // where the text stopped being JSON
    int read_errno = 0;  // why a read failed
};

// Reads the journal open at `fd` from its start, no further than `bound` bytes.
JournalRead read_journal(int fd, std::uint64_t bound, const JournalEvents& events);

// The files whose strings start at `at` (rising, as a read handed them on),
// each decoded and handed on by its index before the next is read; only the
// bytes of those files and the pieces around them are read. It stops at the
// first that is no whole string there.
JournalRead read_journal_files(int fd, std::uint64_t bound, std::span<const std::uint64_t> at,
                               const std::function<void(std::size_t index, std::string bytes)>& file);

}  // namespace profile_files
