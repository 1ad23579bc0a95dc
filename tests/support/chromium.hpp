#pragma once

// Debian's Chromium through the test wrapper (tests/support/chromium-headless).

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace testsupport {

inline std::filesystem::path chromium_wrapper() {
    return std::filesystem::path(TEST_SOURCE_DIR) / "support" / "chromium-headless";
}

// Whether the browser the wrapper runs is installed (CI installs the package "chromium").
inline bool chromium_available() { return ::access("/usr/lib/chromium/chromium", X_OK) == 0; }

// A fixture whose tests are skipped where the browser is not installed.
class ChromiumTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!chromium_available()) GTEST_SKIP() << "Debian's chromium is not installed";
    }
};

}  // namespace testsupport
