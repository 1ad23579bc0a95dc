#pragma once

// What an engine release is made of: its version, its archive and where the
// archive and its expected SHA-256 come from.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace engine::backend {

// Where the expected SHA-256 of the archive comes from.
struct ChecksumSource {
    // A digest given with the release itself, in hex.
    struct Fixed {
        std::string sha256;
    };
    // Addresses of the release's "SHA256SUMS", tried in order.
    struct SumsUrls {
        std::vector<std::string> urls;
    };
    std::variant<Fixed, SumsUrls> form;
};

struct InstallSpec {
    std::string version;
    std::string archive;
    std::vector<std::string> archive_urls;
    ChecksumSource checksum_source;
};

namespace cloak {

// The download site and the release mirror, in the order they are tried:
// the build's values, unless the variables DURADAVUZIDA_ENGINE_SITE_URL and
// DURADAVUZIDA_ENGINE_MIRROR_URL name others (tests point them at loopback).
std::vector<std::string> download_bases();

// The addresses of one release file: base + "/chromium-v" + version + "/" + file, one per base.
std::vector<std::string> release_urls(std::string_view version, std::string_view file);

InstallSpec install_spec();

}  // namespace cloak

namespace fpchromium {

// There is no build of this engine for this processor: always fails.
Result<InstallSpec> install_spec();

}  // namespace fpchromium

}  // namespace engine::backend
