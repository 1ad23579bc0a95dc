#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Cryptographically secure random bytes (OpenSSL's generator, seeded by the OS).
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

// `count` random bytes as twice as many lower-case hex digits.
std::string random_hex(std::size_t count);

// A UUID version 7 (Unix-millisecond time then random bits) in its hyphenated text form.
std::string uuid_v7();

}  // namespace base
