#pragma once

// The per-profile state files "cookies.json" (saved cookies) and
// "origins.json" (localStorage items per web origin): each one JSON array,
// written pretty-printed and replaced whole by its writers.

#include <filesystem>

#include "base/json.hpp"

namespace supervisor {

// The JSON array in `path`, as a tree: its elements are read in place. A
// missing or unreadable file, text that is not UTF-8, invalid JSON or any
// other top-level value read as an empty array.
base::json::Tree read_json_array(const std::filesystem::path& path);

}  // namespace supervisor
