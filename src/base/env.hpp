#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of an environment variable, when set.
std::optional<std::string> env_var(const char* name);

// A build-setting address that an environment variable of the same role may
// replace: the variable when it holds more than white space, else the built-in
// value; either trimmed.
std::string setting_url(const char* variable, std::string_view built_in);

// A regular file (after following links) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The first executable regular file called `name` in a folder of PATH.
// Empty and relative entries are skipped: they would name the working folder.
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace base
