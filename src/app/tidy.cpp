#include "app/tidy.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "app/log_targets.hpp"
#include "base/paths.hpp"
#include "logging/log.hpp"
#include "profile_files/import_journal.hpp"
#include "profile_files/profile_paths.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr auto TARGET = log_targets::APP;

}  // namespace

void tidy_data_folder(const fs::path& data_dir, const store::Store& store) {
    profile_files::finish_interrupted_imports(store);

    const auto profiles = data_dir / profile_files::PROFILES_FOLDER;
    std::size_t removed = paths::remove_temp_siblings(data_dir) + paths::remove_temp_siblings(profiles);
    std::error_code ec;
    for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        for (const auto& folder : ProfilePaths::in_folder(it->path()).written_folders())
            removed += paths::remove_temp_siblings(folder);
    }
    if (removed > 0) LOG_INFO(TARGET, "temporary files of interrupted writes removed", {"n", removed});
}

}  // namespace app
