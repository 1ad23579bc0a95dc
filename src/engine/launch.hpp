#pragma once

// Starting the engine process.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/process.hpp"
#include "base/result.hpp"

namespace engine::launch {

// A loopback port that was free a moment ago (not reserved: the socket is closed again).
Result<std::uint16_t> free_port();

// Starts the engine with `args`, its output discarded; returns at once.
Result<desktop::Child> spawn(const std::filesystem::path& binary, const std::vector<std::string>& args);

}  // namespace engine::launch
