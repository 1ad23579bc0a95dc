#pragma once

// The per-profile state files "cookies.json" (saved cookies) and
// "origins.json" (localStorage items per web origin): each one JSON array,
// written pretty-printed and replaced whole by its writers.

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace supervisor {

// The elements of the JSON array in `path`. A missing or unreadable file, text
// that is not UTF-8, invalid JSON or any other top-level value read as empty.
std::vector<nlohmann::json> read_json_array(const std::filesystem::path& path);

}  // namespace supervisor
