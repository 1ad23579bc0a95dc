#include "store/secrets.hpp"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/env.hpp"
#include "logging/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace secrets {
namespace {

constexpr std::string_view TARGET = "radivedodere_roz::secrets";

bool is_hex_key(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

Result<std::string> db_key() {
    if (auto env = base::env_var("DURADAVUZIDA_DB_KEY"); env && base::is_valid_utf8(*env)) {
        auto key = base::trim(*env);
        if (!is_hex_key(key)) return fail("DURADAVUZIDA_DB_KEY must be 64 lowercase hex chars");
        return std::string(key);
    }

    auto path = TRY(paths::app_data_dir()) / "db.key";
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() != std::filesystem::file_type::not_found) {
        auto read_error = [&](std::string why) { return fail("reading database key file " + path.string() + ": " + why); };
        if (ec) return read_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
        if (std::filesystem::is_directory(status)) return read_error("Is a directory (os error 21)");
        std::ifstream in(path, std::ios::binary);
        if (!in) return read_error(std::error_code(errno, std::generic_category()).message() + " (os error " +
                                   std::to_string(errno) + ")");
        std::ostringstream text;
        text << in.rdbuf();
        auto content = text.str();
        if (!base::is_valid_utf8(content)) return read_error("stream did not contain valid UTF-8");
        auto key = base::trim(content);
        if (!is_hex_key(key)) return fail("database key file " + path.string() + " is corrupt (expected 64 hex chars)");
        return std::string(key);
    }

    auto key = base::random_hex(32);
    // Written 0600 from its creation: the key is never readable by others, not even for a moment.
    TRY(paths::atomic_write(path, key, 0600));
    LOG_INFO(TARGET, "generated a new database encryption key file");
    return key;
}

}  // namespace secrets
