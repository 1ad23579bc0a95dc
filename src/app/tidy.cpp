/*
 * Repairs the data folder at start: interrupted imports are finished first, then leftover
 * temporary files are removed from the data folder, the profiles folder and each profile's written
 * folders. Folders below the data folder are opened relative to their parent's descriptor, and one
 * that turns out to be a link or file is logged and left alone. Other failures to open a folder
 * are passed over silently, so tidying never stops the start for them.
 */
#include "app/tidy.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/log_targets.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "logging/log.hpp"
#include "profile_files/import_journal.hpp"
#include "profile_files/profile_paths.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr auto TARGET = log_targets::APP;

void link_left_alone(const fs::path& path) {
    LOG_WARN(TARGET, "a link or file where a folder belongs in the data folder left alone", {"path", path.string()});
}

// The temporary files in a profile's folder and the folders below it that our
// writes replace files in; only through real folders, never through a link.
std::size_t remove_in_profile(int profiles, const fs::path& profiles_path, const std::string& name) {
    auto folder = paths::open_folder_below(profiles, name);
    if (!folder) {
        // These two errors are read as a link or file in the folder's place; any other, such as a
        // folder that has vanished, needs no warning.
        if (folder.error() == ENOTDIR || folder.error() == ELOOP) link_left_alone(profiles_path / name);
        return 0;
    }
    const auto layout = ProfilePaths::in_folder(profiles_path / name);
    std::size_t removed = 0;
    std::vector<fs::path> refused;
    for (const auto& written : layout.written_folders()) {
        const auto relative = written.lexically_relative(layout.dir_path);
        // Opened from the profile's descriptor, not by the full path, so the lookup starts at the
        // folder already checked.
        auto below = paths::open_folder_below(folder->get(), relative);
        if (below) {
            removed += paths::remove_temp_siblings(below->get());
            continue;
        }
        if (below.error() != ENOTDIR && below.error() != ELOOP) continue;
        // Named once: the folders below a refused one are refused with it.
        const bool named = std::ranges::any_of(refused, [&](const fs::path& above) {
            auto [end, _] = std::ranges::mismatch(above, relative);
            return end == above.end();
        });
        if (!named) link_left_alone(written);
        refused.push_back(relative);
    }
    return removed;
}

}  // namespace

void tidy_data_folder(const fs::path& data_dir, const store::Store& store) {
    // The store's lookup turns the uuids an import recorded into profile ids.
    profile_files::finish_interrupted_imports(
        [&store](const std::vector<std::string>& uuids) { return store.ids_of_uuids(uuids); });

    auto data = base::open_fd(data_dir, O_RDONLY | O_DIRECTORY);
    if (!data) return;
    std::size_t removed = paths::remove_temp_siblings(data->get());
    const auto profiles_path = data_dir / profile_files::PROFILES_FOLDER;
    if (auto profiles = paths::open_folder_below(data->get(), profile_files::PROFILES_FOLDER)) {
        removed += paths::remove_temp_siblings(profiles->get());
        std::error_code ec;
        // An error while listing ends the loop; what was removed until then still counts.
        for (fs::directory_iterator it(profiles_path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind_ec;
            // Followed here only to be named: a link to a folder is refused when opened.
            if (!it->is_directory(kind_ec)) continue;
            // Only the name is passed on, to be opened below the profiles descriptor.
            removed += remove_in_profile(profiles->get(), profiles_path, it->path().filename().string());
        }
    } else if (profiles.error() == ENOTDIR || profiles.error() == ELOOP) {
        link_left_alone(profiles_path);
    }
    if (removed > 0) LOG_INFO(TARGET, "temporary files of interrupted writes removed", {"n", removed});
}

}  // namespace app
