#include "engine/backend/release.hpp"

#include "base/build_info.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace engine::backend {
namespace cloak {
namespace {

constexpr std::string_view VERSION = "145.0.7632.109.2";
constexpr std::string_view ARCHIVE = "cloakbrowser-darwin-x64.tar.gz";

std::string base_from(const char* variable, std::string_view built_in) {
    auto base = base::setting_url(variable, built_in);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

}  // namespace

std::vector<std::string> download_bases() {
    return {base_from("DURADAVUZIDA_ENGINE_SITE_URL", base::build::engine_site_url()),
            base_from("DURADAVUZIDA_ENGINE_MIRROR_URL", base::build::engine_mirror_url())};
}

std::vector<std::string> release_urls(std::string_view version, std::string_view file) {
    std::vector<std::string> urls;
    for (const auto& base : download_bases())
        urls.push_back(base + "/chromium-v" + std::string(version) + "/" + std::string(file));
    return urls;
}

InstallSpec install_spec() {
    return {std::string(VERSION), std::string(ARCHIVE), release_urls(VERSION, ARCHIVE),
            ChecksumSource{ChecksumSource::SumsUrls{release_urls(VERSION, "SHA256SUMS")}}};
}

}  // namespace cloak

namespace fpchromium {

Result<InstallSpec> install_spec() {
#if defined(__aarch64__)
    constexpr std::string_view processor = "aarch64";
#else
    constexpr std::string_view processor = "x86_64";
#endif
    return fail("fingerprint-chromium publishes no macOS " + std::string(processor) + " build (Apple Silicon only)");
}

}  // namespace fpchromium
}  // namespace engine::backend
