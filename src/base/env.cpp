/*
 * Reads settings from the environment and looks up programs in it, asking the system anew on each
 * call and keeping nothing between calls.
 */
#include "base/env.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/text.hpp"

namespace base {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

std::string setting_url(const char* variable, std::string_view built_in) {
    auto env = env_var(variable);
    if (env && !trim(*env).empty()) return std::string(trim(*env));
    return std::string(trim(built_in));
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_executable(std::string_view name) {
    auto path = env_var("PATH");
    // A slash would let the name leave the folder being searched: joining an absolute name
    // replaces the folder altogether.
    if (!path || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        // At the last entry `colon` is npos, so `dir` is all that remains: "/usr/bin:bin" tries
        // /usr/bin, skips bin and ends.
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        if (!dir.empty() && fs::path(dir).is_absolute()) {
            auto candidate = fs::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace base
