#include "engine/ua.hpp"

#include <string>

#include "base/text.hpp"

namespace engine::ua {
namespace {

enum class Os { Windows, MacOs, Linux };

Os os_of(std::string_view ua) {
    if (ua.find("Windows NT") != std::string_view::npos) return Os::Windows;
    if (ua.find("Mac OS X") != std::string_view::npos || ua.find("Macintosh") != std::string_view::npos)
        return Os::MacOs;
    return Os::Linux;
}

struct Versions {
    std::string major;
    std::string full;
};

Versions chrome_versions(std::string_view ua) {
    auto at = ua.find("Chrome/");
    if (at != std::string_view::npos) {
        auto rest = ua.substr(at + 7);
        std::size_t n = 0;
        while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == '.')) ++n;
        std::string full(rest.substr(0, n));
        std::string major = full.substr(0, full.find('.'));
        if (!major.empty()) return {major, full};
    }
    return {"146", "146.0.0.0"};
}

nlohmann::json brands(const std::string& version, const char* other_version) {
    return nlohmann::json::array({
        {{"brand", "Chromium"}, {"version", version}},
        {{"brand", "Google Chrome"}, {"version", version}},
        {{"brand", "Not_A Brand"}, {"version", other_version}},
    });
}

}  // namespace

std::optional<nlohmann::json> build_override(std::optional<std::string_view> user_agent,
                                             std::optional<std::string_view> accept_language) {
    if (!user_agent) return std::nullopt;
    auto agent = base::trim(*user_agent);
    if (agent.empty()) return std::nullopt;

    const Os os = os_of(agent);
    const auto versions = chrome_versions(agent);
    const char* navigator_platform = os == Os::MacOs ? "MacIntel" : os == Os::Windows ? "Win32" : "Linux x86_64";
    const char* hint_platform = os == Os::MacOs ? "macOS" : os == Os::Windows ? "Windows" : "Linux";
    const char* platform_version = os == Os::MacOs ? "14.0.0" : os == Os::Windows ? "15.0.0" : "";

    nlohmann::json out;
    out["userAgent"] = std::string(agent);
    out["platform"] = navigator_platform;
    if (accept_language) {
        auto lang = base::trim(*accept_language);
        if (!lang.empty()) out["acceptLanguage"] = std::string(lang);
    }
    out["userAgentMetadata"] = {
        {"brands", brands(versions.major, "24")},
        {"fullVersionList", brands(versions.full, "24.0.0.0")},
        {"fullVersion", versions.full},
        {"platform", hint_platform},
        {"platformVersion", platform_version},
        {"architecture", "x86"},
        {"model", ""},
        {"mobile", false},
        {"bitness", "64"},
        {"wow64", false},
    };
    return out;
}

}  // namespace engine::ua
