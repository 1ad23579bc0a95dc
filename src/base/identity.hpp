#pragma once

// The application's identity as the build carries it; defined in the generated build information.

#include <string_view>

namespace base::build {

// The identifier in reverse-domain form: the window's program name and class.
std::string_view identifier();
std::string_view description();
std::string_view authors();

}  // namespace base::build
