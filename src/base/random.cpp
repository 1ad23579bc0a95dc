/*
 * Draws all randomness from OpenSSL through random_bytes, which either fills the whole span or
 * ends the process, so the helpers built on it have no failure to report.
 */
#include "base/random.hpp"

#include "base/hex.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

namespace base {

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // Without randomness no key or token may be made: stopping is the only safe answer.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::uint64_t random_u64() {
    std::uint8_t bytes[8];
    random_bytes(bytes);
    std::uint64_t value = 0;
    for (auto byte : bytes) value = (value << 8) | byte;
    return value;
}

std::string random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    random_bytes(bytes);
    return hex_lower(bytes);
}

std::string uuid_v7() {
    std::uint8_t bytes[16];
    random_bytes(bytes);
    auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The low 48 bits of the time go in most significant byte first, so ids from later
    // milliseconds sort after earlier ones as text.
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0f));
    // The top two bits become 10, the UUID variant: 0xff turns into 0xbf.
    bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
    auto hex = hex_lower(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace base
