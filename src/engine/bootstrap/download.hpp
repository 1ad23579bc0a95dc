#pragma once

// The download of an engine release: its SHA256SUMS text and its archive,
// each from the first address that answers.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/task.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::bootstrap {

namespace fs = std::filesystem;

// The body of the first address that answers without an error status, or the last failure's text.
desktop::Task<Result<std::string>> fetch_text(std::vector<std::string> urls);

// Streams the first address that answers completely into `part` and returns
// the SHA-256 of what was written. Every address starts the file afresh.
desktop::Task<Result<std::string>> download_to_file(std::vector<std::string> urls, fs::path part,
                                                    desktop::AppHandle app);

}  // namespace engine::bootstrap
