#pragma once

// Signatures in the minisign format: a public key (the two-line key file, or
// that text in base64) and a signature file (the four-line ".minisig", or
// that text in base64). Ed25519 and BLAKE2b-512 come from OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    // "ED": the signature covers the file's BLAKE2b-512 digest; "Ed": the file itself.
    bool prehashed = true;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    // Covers `signature` followed by `trusted_comment`.
    std::array<std::uint8_t, 64> global_signature{};
};

// The largest file checked against a signature in the legacy form ("Ed"), which
// covers the file itself rather than its digest.
inline constexpr std::size_t LEGACY_LIMIT = 16u << 20;

Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);

// Checks `file` against the signature and the key, the trusted comment
// included; answers the trusted comment once everything holds.
Result<std::string> verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key);

// Standard base64 with padding; none for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace updater::minisign
