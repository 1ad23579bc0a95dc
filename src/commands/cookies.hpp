#pragma once

// A profile's saved cookies ("cookies.json") and per-origin page storage
// ("origins.json"): replacing, clearing and counting them. Both files hold
// session secrets: they are readable by the user only, from their creation on.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace commands {

// The permissions of both files.
inline constexpr mode_t SECRET_FILE_MODE = 0600;

// What a file of saved cookies or storage holds for `json_text`: the array
// pretty-printed, and its number of elements; the failures below, short of writing.
struct JsonArrayFile {
    std::string bytes;
    std::size_t count = 0;
};
Result<JsonArrayFile> json_array_file(std::string_view json_text, std::string_view label);

// Replaces `target` with the JSON array of `json_text`, pretty-printed; the
// number of elements. Text that is not JSON ("invalid JSON: ...") or not an
// array ("<label> file must be a JSON array") leaves the file as it was, and
// so does a failed write.
Result<std::size_t> write_json_array_file(const std::filesystem::path& target, std::string_view json_text,
                                          std::string_view label);

Result<std::size_t> write_cookies_file(std::int64_t profile_id, std::string_view json_text);
Result<std::size_t> write_origins_file(std::int64_t profile_id, std::string_view json_text);

// Deletes both files; a file that cannot be deleted (or is missing) is no failure.
Result<void> clear_cookie_files(std::int64_t profile_id);

// The number of saved cookies; 0 for a missing, unreadable or malformed file.
Result<std::size_t> cookies_count(std::int64_t profile_id);

}  // namespace commands
