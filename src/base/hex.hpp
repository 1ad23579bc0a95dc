#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Two lower-case hex digits per byte, in byte order.
std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace base
