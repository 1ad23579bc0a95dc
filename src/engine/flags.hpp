#pragma once

// The pieces of the engine command line that both engines share. Each
// appends to the list and cannot fail; absent inputs leave their flags out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/display.hpp"
#include "engine/proxy.hpp"

namespace engine::flags {

using Args = std::vector<std::string>;

// The profile's values on the command line, filled in by the launch.
struct LaunchProfile {
    std::int64_t fingerprint_seed = 0;
    std::int64_t window_w = 1280;
    std::int64_t window_h = 800;
};

// --user-data-dir, --remote-debugging-port, --window-size (clamped to the screen when known).
void add_session_flags(Args& args, const LaunchProfile& profile, const std::filesystem::path& user_data_dir,
                       std::uint16_t port, const std::optional<display::ScreenInfo>& screen);

// --no-sandbox (as root only), --test-type, --fingerprint, --fingerprint-platform.
void add_base_fingerprint_flags(Args& args, const LaunchProfile& profile);

// --accept-lang with the whole list and --lang with its first item, which is returned.
std::optional<std::string> add_accept_lang_flags(Args& args, std::optional<std::string_view> languages);

// The flags that keep the engine from calling home and from first-run prompts.
void add_quiet_flags(Args& args);

// --proxy-server=scheme://host:port; never the credentials.
void add_proxy_flag(Args& args, const std::optional<proxy::ProxyConfig>& proxy);

// A scale factor as the command line writes it: shortest round-trip form, no exponent.
std::string format_scale(double value);

}  // namespace engine::flags
