#include "engine/extension.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json.hpp"
#include <openssl/evp.h>

#include "base/env.hpp"
#include "desktop/app_handle.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "profile_files/profile_paths.hpp"

namespace engine::extension {
namespace {

using nlohmann::json;

using base::json::dump;

bool has_manifest(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "manifest.json", ec);
}

// The variable's folder when it holds a manifest, then the shipped resource.
Result<fs::path> resolve(const desktop::AppHandle& app, const char* variable, std::string_view resource,
                         std::string_view not_found) {
    if (auto value = base::env_var(variable); value && base::is_valid_utf8(*value) && has_manifest(*value))
        return fs::path(*value);
    if (auto found = app.resource_path(resource, has_manifest)) return *found;
    return fail(std::string(not_found));
}

}  // namespace

Result<std::optional<std::string>> read_existing(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return fail(AppError::io_errno(errno));
    }
    std::string text;
    char buf[65536];
    for (;;) {
        auto count = ::read(fd, buf, sizeof buf);
        if (count < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(AppError::io_errno(err));
        }
        if (count == 0) break;
        text.append(buf, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

Result<fs::path> resolve_ext_dist(const desktop::AppHandle& app) {
    return resolve(app, "VORNE_ADS_EXT_PATH", "vorne-ads-ext",
                   "Vorne Ads MCP extension not found: build it with `npm run build` in the extension project, "
                   "place the build output among the application's resources as \"vorne-ads-ext\", or set "
                   "VORNE_ADS_EXT_PATH to its folder");
}

Result<fs::path> resolve_nimba_tools_dist(const desktop::AppHandle& app) {
    return resolve(app, "VORNE_NIMBA_TOOLS_EXT_PATH", "nimba-tools-ext",
                   "NIMBA.TOOLS extension not found: place its build output under the resources folder as "
                   "\"nimba-tools-ext\", or set VORNE_NIMBA_TOOLS_EXT_PATH to its folder");
}

fs::path preferences_path(const fs::path& user_data_dir) { return user_data_dir / "Default" / "Preferences"; }

Result<void> copy_dir_all(const fs::path& source, const fs::path& destination) {
    TRY(base::create_dirs(destination));
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) return fail(AppError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(AppError::io(ec));
        auto type = it->symlink_status(ec).type();
        if (ec) return fail(AppError::io(ec));
        auto target = destination / it->path().filename();
        if (type == fs::file_type::directory) {
            TRY(copy_dir_all(it->path(), target));
        } else {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) return fail(AppError::io(ec));
        }
    }
    if (ec) return fail(AppError::io(ec));
    return {};
}

Result<fs::path> stage_for_profile(const fs::path& profile_dir, const fs::path& source, const ExtContext& ctx) {
    const auto layout = ProfilePaths::in_folder(profile_dir);
    const auto& target = layout.extension_dir;
    base::remove_quietly(target);
    TRY(copy_dir_all(source, target));

    json config = {
        {"accessToken", ctx.access_token.value_or("")}, {"apiBase", ctx.api_base},
        {"connectToken", ctx.connect_token},            {"mcpEnabled", ctx.mcp_enabled},
        {"profileId", ctx.profile_id},                  {"profileName", ctx.profile_name},
    };
    // It carries the profile's access and connect tokens: owner-only from the first byte.
    TRY(paths::atomic_write(layout.agent_config_path, dump(config, 2), 0600));
    return target;
}

std::string unpacked_extension_id(const fs::path& dir) {
    const auto& bytes = dir.native();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    std::string id;
    id.reserve(32);
    for (int i = 0; i < 16; ++i) {
        id.push_back(static_cast<char>('a' + (digest[i] >> 4)));
        id.push_back(static_cast<char>('a' + (digest[i] & 0x0f)));
    }
    return id;
}

Result<void> pin_in_profile(const fs::path& user_data_dir, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    auto file = preferences_path(user_data_dir);
    // A file that is there but unreadable is the engine's state, not ours to replace.
    auto text = TRY(read_existing(file));
    base::json::Tree preferences(json::object());
    if (text)
        if (auto parsed = base::json::parse(*text)) preferences = std::move(*parsed);
    auto& doc = preferences.value;
    if (!doc.is_object()) return fail("Preferences is not a JSON object");

    auto ext = doc.find("extensions");
    if (ext == doc.end()) ext = doc.emplace("extensions", json::object()).first;
    if (!ext->is_object()) return fail("Preferences.extensions is not an object");
    auto pinned = ext->find("pinned_extensions");
    if (pinned == ext->end()) pinned = ext->emplace("pinned_extensions", json::array()).first;
    if (!pinned->is_array()) return fail("pinned_extensions is not an array");

    for (const auto& id : ids) {
        bool present = false;
        for (const auto& pinned_id : *pinned)
            if (pinned_id.is_string() && pinned_id.get_ref<const std::string&>() == id) present = true;
        if (!present) pinned->push_back(id);
    }
    // The engine reads this file at start: a torn write would lose all its settings.
    TRY(paths::atomic_write(file, dump(doc, -1)));
    return {};
}

}  // namespace engine::extension
