#pragma once

// The operating system and processor the build is for, as the backend's
// platform word and the shipped tools' file names spell them.

#include <string_view>

namespace base::platform {

#if defined(__APPLE__)
inline constexpr std::string_view OS = "darwin";
inline constexpr std::string_view TARGET_SUFFIX = "-apple-darwin";
#else
inline constexpr std::string_view OS = "linux";
inline constexpr std::string_view TARGET_SUFFIX = "-unknown-linux-gnu";
#endif

#if defined(__aarch64__)
inline constexpr std::string_view PROCESSOR = "aarch64";
#else
inline constexpr std::string_view PROCESSOR = "x86_64";
#endif

}  // namespace base::platform
