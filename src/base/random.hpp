#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Cryptographically secure random bytes (OpenSSL's generator, seeded by the OS).
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

// `n` random bytes as 2n lower-case hex digits.
std::string random_hex(std::size_t n);

// A UUID version 7 (Unix-millisecond time then random bits) in its hyphenated text form.
std::string uuid_v7();

}  // namespace base
