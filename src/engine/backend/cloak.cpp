#include "engine/backend/cloak.hpp"

#include <fmt/format.h>

#include "engine/flags.hpp"

namespace engine::backend::cloak {

namespace {
bool present(const std::optional<std::string_view>& text) { return text && !text->empty(); }
}  // namespace

std::vector<std::string> build_flags(const LaunchSpec& launch_spec) {
    std::vector<std::string> args;
    flags::add_session_flags(args, launch_spec.profile, launch_spec.user_data_dir, launch_spec.port, launch_spec.screen);
    flags::add_base_fingerprint_flags(args, launch_spec.profile);
    if (const auto& screen = launch_spec.screen) {
        args.push_back(fmt::format("--fingerprint-screen-width={}", screen->width));
        args.push_back(fmt::format("--fingerprint-screen-height={}", screen->height));
        args.push_back(fmt::format("--fingerprint-taskbar-height={}", screen->taskbar_height));
        args.push_back("--force-device-scale-factor=" + flags::format_scale(screen->scale_factor));
    }
    if (present(launch_spec.webrtc_ip)) {
        args.push_back("--fingerprint-webrtc-ip=" + std::string(*launch_spec.webrtc_ip));
        args.push_back("--webrtc-ip-handling-policy=default_public_interface_only");
    }
    if (present(launch_spec.timezone)) args.push_back("--fingerprint-timezone=" + std::string(*launch_spec.timezone));
    if (auto first = flags::add_accept_lang_flags(args, launch_spec.languages)) args.push_back("--fingerprint-locale=" + *first);
    flags::add_quiet_flags(args);
    flags::add_proxy_flag(args, launch_spec.proxy);
    return args;
}

}  // namespace engine::backend::cloak
