#pragma once

// Replacing many files at once. Each file is still replaced atomically (its
// content written whole to a temporary sibling, then renamed over it), but the
// whole batch is made durable by flushing its file systems twice (once before
// the renames, once after) instead of flushing every file and folder.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace paths {

struct FileWrite {
    std::filesystem::path target;
    std::string bytes;
};

// The outcome of each write, in order. A failed one leaves its target as it
// was; the others go on. Missing parent folders are created. With `mode`,
// every file has those permissions from its creation on.
std::vector<Result<void>> atomic_write_all(std::span<const FileWrite> writes, std::optional<mode_t> mode = std::nullopt);

}  // namespace paths
