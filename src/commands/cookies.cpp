/*
 * Writes, clears and counts a profile's cookie and origin files. New text is parsed and formatted
 * in memory before the target is touched, and both kinds of file share that path, with `label`
 * only wording the error. Counting is lenient where writing is strict.
 */
#include "commands/cookies.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/paths.hpp"
#include "profile_files/profile_paths.hpp"
#include "base/text.hpp"
#include "supervisor/session.hpp"

namespace commands {

Result<JsonArrayFile> json_array_file(std::string_view json_text, std::string_view label) {
    // The strict reader bounds the nesting, which the pretty-printer below walks recursively.
    const auto parsed = TRY(base::with_context(base::json::parse(json_text), "invalid JSON", base::Cause::Message));
    const auto& value = parsed.value;
    if (!value.is_array()) return fail(std::string(label) + " file must be a JSON array");
    JsonArrayFile file;
    try {
        // dump throws on strings that are not valid UTF-8; the catch turns that into an ordinary
        // Json error.
        file.bytes = value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(AppError::json(e.what()));
    }
    file.count = value.size();
    return file;
}

Result<std::size_t> write_json_array_file(const std::filesystem::path& target, std::string_view json_text,
                                          std::string_view label) {
    auto file = TRY(json_array_file(json_text, label));
    TRY(paths::atomic_write(target, file.bytes, SECRET_FILE_MODE));
    return file.count;
}

Result<std::size_t> write_cookies_file(std::int64_t profile_id, std::string_view json_text) {
    auto paths = TRY(ProfilePaths::for_id(profile_id));
    // A failed write returns here, so the session is cleared only once the new cookies are in
    // place.
    auto written = TRY(write_json_array_file(paths.cookies_path, json_text, "cookies"));
    // The file now holds the cookies the user wants: the next launch injects them.
    supervisor::session::clear(paths.dir_path);
    return written;
}

Result<std::size_t> write_origins_file(std::int64_t profile_id, std::string_view json_text) {
    auto paths = TRY(ProfilePaths::for_id(profile_id));
    return write_json_array_file(paths.origins_path, json_text, "origins");
}

Result<void> clear_cookie_files(std::int64_t profile_id) {
    auto paths = TRY(ProfilePaths::for_id(profile_id));
    // Passing an error code keeps remove from throwing, so the second file is still tried when the
    // first cannot be deleted. Only a failed path lookup is reported.
    std::error_code ignored;
    std::filesystem::remove(paths.cookies_path, ignored);
    std::filesystem::remove(paths.origins_path, ignored);
    return {};
}

Result<std::size_t> cookies_count(std::int64_t profile_id) {
    auto paths = TRY(ProfilePaths::for_id(profile_id));
    std::ifstream in(paths.cookies_path, std::ios::binary);
    if (!in) return 0;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches a read error partway, when `text` may hold just part of the file.
    if (in.bad() || !base::is_valid_utf8(text)) return 0;
    auto doc = base::json::parse(text);
    // `doc` is tested before its value is used. An array of three cookies gives 3, while an object
    // gives 0.
    return doc && doc->value.is_array() ? doc->value.size() : 0;
}

}  // namespace commands
