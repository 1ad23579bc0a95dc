#include "supervisor/launch_extensions.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "engine/extension.hpp"
#include "logging/log.hpp"
#include "profile_files/profile_paths.hpp"
#include "supervisor/agent.hpp"
#include "supervisor/log_targets.hpp"

namespace supervisor {

namespace {

namespace fs = std::filesystem;

constexpr auto TARGET = log_targets::SUPERVISOR;

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

void remove_staged_extension(const fs::path& profile_dir) {
    base::remove_quietly(ProfilePaths::in_folder(profile_dir).extension_dir);
}

}  // namespace

bool is_ads_platform(const std::optional<std::string>& account_platform) {
    return account_platform && base::iequals_ascii(base::trim(*account_platform), "facebook");
}

std::vector<fs::path> prepare_extensions(const desktop::AppHandle& app, const store::profile::Profile& profile,
                                         const fs::path& profile_dir, const std::string& connect_token) {
    std::vector<fs::path> folders;
    if (!is_ads_platform(profile.account_platform)) {
        remove_staged_extension(profile_dir);
        return folders;
    }
    const auto* agent = app.try_state<AgentLink>();
    if (agent && agent->switch_on && agent->switch_on()) {
        auto staged = [&]() -> Result<fs::path> {
            auto source = TRY(engine::extension::resolve_ext_dist(app));
            engine::extension::ExtContext ctx{profile.id,
                                              profile.name,
                                              agent->api_base ? agent->api_base() : std::string(),
                                              connect_token,
                                              profile.account_token,
                                              profile.mcp_enabled};
            return engine::extension::stage_for_profile(profile_dir, source, ctx);
        }();
        if (staged) folders.push_back(canonical_or_same(*staged));
        else LOG_WARN(TARGET, "Vorne Ads MCP extension not staged: " + staged.error().text(), {"profile", profile.id});
    } else {
        remove_staged_extension(profile_dir);
    }
    if (auto nimba = engine::extension::resolve_nimba_tools_dist(app))
        folders.push_back(canonical_or_same(*nimba));
    else
        LOG_WARN(TARGET, "NIMBA.TOOLS extension not loaded: " + nimba.error().text(), {"profile", profile.id});
    return folders;
}

void add_extension_flags(std::vector<std::string>& args, const std::vector<fs::path>& folders,
                         const fs::path& user_data_dir, std::int64_t id, std::vector<std::string>& disabled_features) {
    if (folders.empty()) return;
    std::string joined;
    std::vector<std::string> ids;
    for (const auto& folder : folders) {
        if (!joined.empty()) joined += ',';
        joined += base::to_utf8_lossy(folder.string());
        ids.push_back(engine::extension::unpacked_extension_id(folder));
    }
    args.push_back("--load-extension=" + joined);
    disabled_features.emplace_back("DisableLoadExtensionCommandLineSwitch");
    if (auto pinned = engine::extension::pin_in_profile(user_data_dir, ids); !pinned)
        LOG_WARN(TARGET, "extension pinning failed: " + pinned.error().text(), {"profile", id});
}

void add_disabled_features(std::vector<std::string>& args, const std::vector<std::string>& features) {
    if (features.empty()) return;
    std::string joined;
    for (const auto& feature : features) {
        if (!joined.empty()) joined += ',';
        joined += feature;
    }
    args.push_back("--disable-features=" + joined);
}

}  // namespace supervisor
