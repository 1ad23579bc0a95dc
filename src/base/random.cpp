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
    std::uint8_t b[8];
    random_bytes(b);
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    random_bytes(b);
    return hex_lower(b);
}

std::string uuid_v7() {
    std::uint8_t b[16];
    random_bytes(b);
    auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));
    auto hex = hex_lower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace base
