/*
 * Turns each byte into two digits, high half first: 0x0a becomes "0a", and empty input gives an
 * empty string.
 */
#include "base/hex.hpp"

namespace base {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xf]);
    }
    return out;
}

}  // namespace base
