#pragma once

// Stand-ins for the system tools a test must not run for real: small shell
// scripts that record every call's argument vector and answer as told.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

// How a fake tool answers once it has recorded its call.
struct FakeReply {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;
    // Shell run after the output with the call's arguments in "$@", before
    // exiting with `status`: for tools whose effect matters (copying, failing on a variable).
    std::string script;
};

// The fake tools of one folder. They share one log, so the order of calls
// across tools shows.
class FakeTools {
public:
    explicit FakeTools(std::filesystem::path dir);

    // Writes the executable `dir/name` and returns its path.
    std::filesystem::path add(const std::string& name, const FakeReply& reply = {}) const;

    // Every call so far, in order: the tool's name, then its arguments.
    std::vector<std::vector<std::string>> calls() const;
    // The argument vectors of one tool's calls, in order.
    std::vector<std::vector<std::string>> calls_of(std::string_view name) const;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path log_;
};

// A machine of the test's own: PATH holding only the fake tools, an empty
// home, its own configuration folder.
struct FakeMachine {
    TempDir machine{"machine"};
    FakeTools tools{machine / "bin"};
    ScopedEnv path{"PATH", (machine / "bin").c_str()};
    ScopedEnv home{"HOME", (machine / "home").c_str()};
    ScopedEnv config_home{"XDG_CONFIG_HOME", (machine / "config").c_str()};
};

// `text` quoted for a POSIX shell.
std::string shell_quoted(std::string_view text);

}  // namespace testsupport
