#pragma once

// The extensions a launch loads: the ads extension, staged for a profile of
// the ads platform while the agent integration is on, and the tools extension.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_handle.hpp"
#include "store/profile.hpp"

namespace supervisor {

// "facebook" under ASCII case-insensitive comparison, white space around it ignored.
bool is_ads_platform(const std::optional<std::string>& account_platform);

// The extension folders of this launch; stages the ads extension when the
// agent integration is present and on, and removes a staged one otherwise.
std::vector<std::filesystem::path> prepare_extensions(const desktop::AppHandle& app,
                                                      const store::profile::Profile& profile,
                                                      const std::filesystem::path& profile_dir,
                                                      const std::string& connect_token);

// The flags that load `folders`, which are pinned in the engine's profile;
// the engine feature that would refuse them goes into `disabled_features`.
void add_extension_flags(std::vector<std::string>& args, const std::vector<std::filesystem::path>& folders,
                         const std::filesystem::path& user_data_dir, std::int64_t id,
                         std::vector<std::string>& disabled_features);

// One --disable-features switch for all of `features` (none when empty): the
// engine reads one such switch, a second would replace the first.
void add_disabled_features(std::vector<std::string>& args, const std::vector<std::string>& features);

}  // namespace supervisor
