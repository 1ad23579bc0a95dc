#include "store/secrets.hpp"

#include <cctype>
#include <cerrno>
#include <optional>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "logging/log.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "store/log_targets.hpp"

namespace store::secrets {
namespace {

constexpr auto TARGET = log_targets::SECRETS;

bool is_hex_key(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::unexpected<AppError> read_failure(const std::filesystem::path& path, std::string_view why) {
    return fail("reading database key file " + path.string() + ": " + std::string(why));
}

// The key in the key file; nothing when there is no key file.
Result<std::optional<std::string>> read_key_file(const std::filesystem::path& path) {
    auto content = base::read_file(path);
    if (!content) {
        if (content.error() == AppError::io_errno(ENOENT)) return std::nullopt;
        return read_failure(path, content.error().payload());
    }
    if (!base::is_valid_utf8(*content)) return read_failure(path, "stream did not contain valid UTF-8");
    auto key = base::trim(*content);
    if (!is_hex_key(key)) return fail("database key file " + path.string() + " is corrupt (expected 64 hex chars)");
    return std::string(key);
}

}  // namespace

Result<std::string> db_key() {
    if (auto env = base::env_var("DURADAVUZIDA_DB_KEY"); env && base::is_valid_utf8(*env)) {
        auto key = base::trim(*env);
        if (!is_hex_key(key)) return fail("DURADAVUZIDA_DB_KEY must be 64 lowercase hex chars");
        return std::string(key);
    }

    auto path = TRY(paths::app_data_dir()) / "db.key";
    if (auto existing = TRY(read_key_file(path))) return *existing;

    auto key = base::random_hex(32);
    // Written 0600 from its creation: the key is never readable by others, not even for a moment.
    // Never over another key: a process that opened the database at the same time may have made it with that one.
    if (!TRY(paths::write_new(path, key, 0600))) {
        if (auto winner = TRY(read_key_file(path))) return *winner;
        return read_failure(path, AppError::io_errno(ENOENT).payload());
    }
    LOG_INFO(TARGET, "generated a new database encryption key file");
    return key;
}

}  // namespace store::secrets
