#pragma once

// Running the system tools of the install (hdiutil, ditto, xattr): always
// directly with an argument vector, never through a shell.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace engine::bootstrap::tool {

struct Exit {
    bool success = false;  // exited with status 0
    std::string stdout_text;
    std::string stderr_text;
};

// Waits for the tool with its output captured. The error is a message with
// the system's text when it cannot be started.
Result<Exit> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Waits for the tool, its output going to the application's own.
Result<Exit> run_inherited(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace engine::bootstrap::tool
