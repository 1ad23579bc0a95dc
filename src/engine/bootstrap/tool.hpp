#pragma once

// Running the system tools of the install (hdiutil, ditto, xattr): always
// directly with an argument vector, never through a shell.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace engine::bootstrap::tool {

struct Exit {
    bool success = false;  // exited with status 0
    std::string stdout_text;
    std::string stderr_text;
};

// Waits for the tool with its output captured. The error is the system's
// text when it cannot be started.
std::expected<Exit, std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args);

// Waits for the tool, its output going to the application's own.
std::expected<Exit, std::string> run_inherited(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace engine::bootstrap::tool
