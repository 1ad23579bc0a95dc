#pragma once

// Which engine runs, and the values that differ between the two.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/display.hpp"
#include "engine/flags.hpp"
#include "engine/proxy.hpp"

namespace engine::backend {

enum class Backend { Cloak, FpChromium };

// Where the engine choice came from.
enum class SelectionSource { SourceHost, SourceConfig, SourceEnv };

inline constexpr Backend HOST_DEFAULT = Backend::Cloak;

// "CloakBrowser" / "Fingerprint Chromium": log lines and install messages.
std::string_view display_name(Backend backend);
// "host", "config", "env".
std::string_view source_text(SelectionSource source);
// ".cloakbrowser" / ".duradavuzida/engine", under the home folder.
std::string_view default_cache_dir(Backend backend);
// "chromium-" / "fingerprint-chromium-": the version folders' prefix.
std::string_view version_prefix(Backend backend);
// CLOAKBROWSER_BINARY_PATH / VORNE_ENGINE_BINARY_PATH.
const char* binary_path_var(Backend backend);
// The executable inside a version folder, for both engines.
inline constexpr std::string_view EXECUTABLE_IN_VERSION = "Chromium.app/Contents/MacOS/Chromium";

struct Selection {
    Backend backend;
    SelectionSource source;
    bool operator==(const Selection&) const = default;
};

// The engine of this process: VORNE_ENGINE, else the `engine` setting, else
// the host default. The first call logs ignored and applied overrides; later
// calls log nothing. Never fails.
Selection selection();

// The rule itself, on given override texts; `log` receives the lines that
// the first call of selection() writes.
Selection select_from(std::string_view env, std::string_view setting, std::vector<std::string>* log = nullptr);

// What a flag builder needs for one launch; borrows from the caller.
struct LaunchSpec {
    std::optional<display::ScreenInfo> screen;
    const flags::LaunchProfile& profile;
    const std::filesystem::path& user_data_dir;
    std::optional<std::string_view> webrtc_ip;
    std::optional<std::string_view> languages;  // comma-joined, e.g. "de-DE,de,en-US,en"
    std::optional<std::string_view> timezone;
    std::optional<proxy::ProxyConfig> proxy;  // what the engine itself connects through
    std::uint16_t port = 0;                   // DevTools, on 127.0.0.1
};

}  // namespace engine::backend
