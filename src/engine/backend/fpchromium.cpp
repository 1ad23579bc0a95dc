#include "engine/backend/fpchromium.hpp"

#include "engine/flags.hpp"

namespace engine::backend::fpchromium {

std::vector<std::string> build_flags(const LaunchSpec& spec) {
    std::vector<std::string> args;
    flags::add_session_flags(args, spec.profile, spec.user_data_dir, spec.port, spec.screen);
    flags::add_base_fingerprint_flags(args, spec.profile);
    args.push_back("--fingerprint-brand=Chrome");
    // This engine takes no WebRTC address of its own; the policy alone keeps the local ones hidden.
    if (spec.webrtc_ip && !spec.webrtc_ip->empty())
        args.push_back("--webrtc-ip-handling-policy=default_public_interface_only");
    if (spec.timezone && !spec.timezone->empty()) args.push_back("--timezone=" + std::string(*spec.timezone));
    flags::add_accept_lang_flags(args, spec.languages);
    flags::add_quiet_flags(args);
    flags::add_proxy_flag(args, spec.proxy);
    return args;
}

}  // namespace engine::backend::fpchromium
