#pragma once

// What the build was configured with: the version and the addresses the
// product ships with. One generated source holds them, so changing one
// rebuilds one file.

#include <string_view>

namespace base::build {

std::string_view version();
// The source tree, for resources during development and tests.
std::string_view source_dir();
// The maker's backend (blank: the built-in default applies).
std::string_view backend_url();
std::string_view engine_site_url();
std::string_view engine_mirror_url();
std::string_view geo_url();
std::string_view self_geo_url();
// The update feed (blank: none) and the minisign key its releases are signed with.
std::string_view update_url();
std::string_view update_public_key();

}  // namespace base::build
