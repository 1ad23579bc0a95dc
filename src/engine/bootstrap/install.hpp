#pragma once

// Installing the browser engine: the verified download of a release archive
// and its unpacking into a version folder of the engine cache.

#include <filesystem>

#include "base/result.hpp"
#include "desktop/task.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::backend {
enum class Backend;
}

namespace engine::bootstrap {

namespace fs = std::filesystem;

// Makes the installed executable runnable (0755 added) when it resolves to a
// regular file inside `version_dir`, and clears the extended attributes of
// the version folder with "xattr", when there is one. Never fails.
void finalize_executable(backend::Backend backend, const fs::path& version_dir);

// The selected engine's executable, downloaded, verified and unpacked first
// when it is missing. One install runs at a time in the process; a caller
// that waited finds the engine the first one installed.
desktop::Task<Result<fs::path>> ensure_engine(desktop::AppHandle app);

}  // namespace engine::bootstrap
