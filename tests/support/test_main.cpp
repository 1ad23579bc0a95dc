// Every test process runs with HOME and the XDG folders in a fresh temporary
// folder, and without the application's own environment variables, so that
// no test reads or writes the real home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

int main(int argc, char** argv) {
    std::vector<std::string> drop;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        std::string upper;
        for (char c : name) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (upper.starts_with("VORNE_") || upper.starts_with("DURADAVUZIDA_") || upper.starts_with("CLOAKBROWSER_") ||
            upper == "XRAY_BINARY_PATH" || upper == "UVX_PATH" || upper == "CLAUDE_PATH")
            drop.push_back(name);
    }
    for (const auto& name : drop) unsetenv(name.c_str());

    static testsupport::TempDir home("home");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    std::filesystem::create_directories(home.path() / ".local/share");

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
