#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"

namespace paths {

namespace fs = std::filesystem;

// The user's home folder: HOME when set and not empty, else the user database's entry.
std::optional<fs::path> home_dir();

// The application data folder ("DuradAvuzida" in the per-user data folder),
// created on demand, readable by its owner only.
Result<fs::path> app_data_dir();

// Creates a folder that only its owner may enter (mode 0700), with missing
// ancestors in the default mode; an existing folder is left as it is.
Result<void> create_private_dir(const fs::path& dir);

// Takes group and other rights off a folder we own (one made earlier with
// mode 0755, say); another owner's folder is left as it is.
Result<void> make_private(const fs::path& dir);

// Flushes a file (flags O_RDONLY) or a folder (O_RDONLY | O_DIRECTORY) to disk.
Result<void> fsync_path(const fs::path& path, int flags);

// A new name beside the target for its temporary file. Unique per call: two
// writes of one target at once never share a temporary file.
fs::path temp_sibling(const fs::path& target);

// Whether a file name is one `temp_sibling` makes, whatever process made it.
bool is_temp_sibling(std::string_view name);

// Removes the temporary siblings left in `folder` (not below it) by writes a
// kill cut short; the others, and links of such a name, are left alone.
// Returns how many went.
std::size_t remove_temp_siblings(const fs::path& folder);
std::size_t remove_temp_siblings(int folder_fd);

// The folder `relative` below the open folder `from`, opened one name at a
// time without following a link, so that it lies inside `from`: a link or a
// file on the way fails with ENOTDIR. With `create`, missing folders are made.
// Fails with the error number.
std::expected<base::UniqueFd, int> open_folder_below(int from, const fs::path& relative, bool create = false);

// Replaces the whole file through a temporary sibling and a rename. The
// content is on disk before success is returned. With `mode`, the file has
// those permissions from its creation on.
Result<void> atomic_write(const fs::path& target, std::string_view bytes, std::optional<mode_t> mode = std::nullopt);

// Creates the target with the bytes (permissions `mode`) unless a file of that
// name exists, which is never replaced: false then. The name appears only with
// the whole content on disk behind it, so a reader never sees a partial file.
Result<bool> write_new(const fs::path& target, std::string_view bytes, mode_t mode);

}  // namespace paths
