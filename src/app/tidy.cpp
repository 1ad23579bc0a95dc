#include "app/tidy.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include "base/paths.hpp"
#include "commands/import.hpp"
#include "logging/log.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "radivedodere_roz";

// The folders of a profile that our atomic writes replace files in; the
// engine's own tree below them is not walked.
constexpr const char* PROFILE_FOLDERS[] = {"", "data", "data/ext", "data/xray", "profile/Default"};

}  // namespace

void tidy_data_folder(const fs::path& data_dir, const store::Store& store) {
    commands::finish_interrupted_imports(store);

    const auto profiles = data_dir / "profiles";
    std::size_t removed = paths::remove_temp_siblings(data_dir) + paths::remove_temp_siblings(profiles);
    std::error_code ec;
    for (fs::directory_iterator it(profiles, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        for (const char* sub : PROFILE_FOLDERS) removed += paths::remove_temp_siblings(it->path() / sub);
    }
    if (removed > 0) LOG_INFO(TARGET, "temporary files of interrupted writes removed", {"n", removed});
}

}  // namespace app
