#pragma once

// Gives the engine bundle the shipped Chrome icon, once per bundle.

#include <filesystem>

namespace desktop {
class AppHandle;
}

namespace engine::icon {

// The outside tools of the patch, by absolute path; empty when not found.
struct Tools {
    std::filesystem::path codesign;
    std::filesystem::path touch;
};

// "codesign" and "touch" as found on the search path, looked up once per process.
const Tools& system_tools();

// Replaces the bundle's "app.icns" with "chrome.icns", re-signs the bundle and
// leaves a marker. Never fails: problems are logged and the icon stays as it was.
void ensure_chrome_icon(const desktop::AppHandle& app, const std::filesystem::path& binary);
void ensure_chrome_icon(const desktop::AppHandle& app, const std::filesystem::path& binary, const Tools& tools);

}  // namespace engine::icon
