#include "engine/backend/fpchromium.hpp"

#include "engine/flags.hpp"

namespace engine::backend::fpchromium {

std::vector<std::string> build_flags(const LaunchSpec& launch_spec) {
    std::vector<std::string> args;
    flags::add_session_flags(args, launch_spec.profile, launch_spec.user_data_dir, launch_spec.port, launch_spec.screen);
    flags::add_base_fingerprint_flags(args, launch_spec.profile);
    args.push_back("--fingerprint-brand=Chrome");
    // This engine takes no WebRTC address of its own; the policy alone keeps the local ones hidden.
    if (launch_spec.webrtc_ip && !launch_spec.webrtc_ip->empty())
        args.push_back("--webrtc-ip-handling-policy=default_public_interface_only");
    if (launch_spec.timezone && !launch_spec.timezone->empty()) args.push_back("--timezone=" + std::string(*launch_spec.timezone));
    flags::add_accept_lang_flags(args, launch_spec.languages);
    flags::add_quiet_flags(args);
    flags::add_proxy_flag(args, launch_spec.proxy);
    return args;
}

}  // namespace engine::backend::fpchromium
