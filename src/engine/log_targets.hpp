#pragma once

// The log targets this module's files write under. Users filter the log by
// these texts: they stay as they are.

#include <string_view>

namespace engine::log_targets {

inline constexpr std::string_view BACKEND = "radivedodere_roz::engine::backend";
inline constexpr std::string_view BINARY = "radivedodere_roz::engine::binary";
inline constexpr std::string_view BOOTSTRAP = "radivedodere_roz::engine::bootstrap";
inline constexpr std::string_view GEO = "radivedodere_roz::engine::geo";
inline constexpr std::string_view DOWNGRADE = "radivedodere_roz::engine::downgrade";
inline constexpr std::string_view ICON = "radivedodere_roz::engine::icon";
inline constexpr std::string_view LAUNCH = "radivedodere_roz::engine::launch";
inline constexpr std::string_view RELAY = "radivedodere_roz::engine::relay";
inline constexpr std::string_view SHARED = "radivedodere_roz::shared";

}  // namespace engine::log_targets
