#include "engine/flags.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "net/http.hpp"

namespace engine::flags {

void add_session_flags(Args& args, const LaunchProfile& profile, const std::filesystem::path& user_data_dir,
                       std::uint16_t port, const std::optional<display::ScreenInfo>& screen) {
    auto width = profile.window_w;
    auto height = profile.window_h;
    if (screen) {
        width = std::min(width, screen->width);
        height = std::min(height, screen->height);
    }
    args.push_back("--user-data-dir=" + user_data_dir.string());
    args.push_back(fmt::format("--remote-debugging-port={}", port));
    args.push_back(fmt::format("--window-size={},{}", width, height));
}

void add_base_fingerprint_flags(Args& args, const LaunchProfile& profile) {
    // The engine refuses to start as root without it; everywhere else it keeps its sandbox.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("--test-type");
    args.push_back(fmt::format("--fingerprint={}", profile.fingerprint_seed));
    args.push_back("--fingerprint-platform=macos");
}

std::optional<std::string> add_accept_lang_flags(Args& args, std::optional<std::string_view> languages) {
    if (!languages || languages->empty()) return std::nullopt;
    std::string first(languages->substr(0, languages->find(',')));
    args.push_back("--accept-lang=" + std::string(*languages));
    args.push_back("--lang=" + first);
    return first;
}

void add_quiet_flags(Args& args) {
    // No allowance for page origins on the DevTools socket: our own client
    // sends no Origin header, and any page on the machine could otherwise
    // connect to it and read the profile's cookies.
    for (const char* flag : {"--no-pings", "--no-first-run", "--no-default-browser-check",
                             "--disable-background-networking", "--disable-component-update", "--disable-default-apps",
                             "--disable-sync", "--metrics-recording-only", "--disable-domain-reliability"})
        args.emplace_back(flag);
}

void add_proxy_flag(Args& args, const std::optional<proxy::ProxyConfig>& proxy) {
    if (!proxy || proxy->host.empty()) return;
    const auto& given = proxy->scheme;
    std::string_view scheme = (given == "socks5h" || given == "socks5" || given == "socks") ? "socks5"
                              : given == "https"                                          ? "https"
                                                                                          : "http";
    args.push_back(fmt::format("--proxy-server={}://{}:{}", scheme, net::url_host(proxy->host), proxy->port));
}

std::string format_scale(double value) {
    // Without a precision, fixed notation gives the shortest text that reads back as the same double.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", value);
}

}  // namespace engine::flags
