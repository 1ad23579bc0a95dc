/*
 * Parses minisign key and signature texts into fixed-size structs and checks a file on disk
 * against them. Both parsers unwrap the text through file_text, split it with lines_of, decode the
 * lines they need with decode_base64, and check each decoded length before copying from fixed
 * offsets. verify_file then compares key ids, checks the signature over the file or its digest,
 * and last checks the global signature, so a trusted comment is answered after both signatures
 * hold. Nothing is kept between calls.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"

namespace updater::minisign {
namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The trailing space is part of the prefix: everything after it becomes the trusted comment byte
// for byte, as the global signature covers exactly that text.
constexpr std::string_view TRUSTED = "trusted comment: ";

// The text's lines without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the string behind it must outlive them. Empty lines in the
    // middle are kept, which keeps the parsers' line indexes in step: "a\r\n\nb\n" gives "a", ""
    // and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, end + 1 would wrap round to 0, nothing would be removed, and the
        // last line would be pushed for ever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The file's own text, or the text its base64 form carries.
std::optional<std::string> file_text(std::string_view text) {
    auto trimmed = base::trim(text);
    // The plain form is tried first; its spaces and colon are not base64 characters, so it could
    // not pass the decoder anyway.
    if (trimmed.starts_with(UNTRUSTED)) return std::string(trimmed);
    auto decoded = decode_base64(trimmed);
    if (decoded && base::trim(*decoded).starts_with(UNTRUSTED)) return decoded;
    return std::nullopt;
}

// With these deleters the OpenSSL objects are freed on every early return as well.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// False means a bad signature or a failed OpenSSL setup alike. `signature` must point at 64
// readable bytes.
bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message, std::size_t size) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 hashes internally, so no digest type is given and the message has to go in whole,
    // through the one-shot EVP_DigestVerify.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

// The file's BLAKE2b-512 digest, read in pieces.
Result<std::array<std::uint8_t, 64>> blake2b_file(const std::filesystem::path& file) {
    auto fd = TRY(base::open_fd(file, O_RDONLY));
    std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return fail("BLAKE2b-512 is unavailable");
    // Pieces of 64 KiB keep the memory used independent of the file's size.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto n = ::read(fd.get(), buffer.data(), buffer.size());
        // A signal that arrives before any data was read is not an error; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, 64> digest{};
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size())
        return fail("BLAKE2b-512 is unavailable");
    return digest;
}

// The whole file when it holds at most `limit` bytes; none when it holds more.
Result<std::optional<std::string>> read_at_most(const std::filesystem::path& file, std::size_t limit) {
    auto fd = TRY(base::open_fd(file, O_RDONLY));
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        auto n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) return std::optional<std::string>(std::move(bytes));
        // `bytes` is at most `limit` here, so the subtraction cannot wrap. With a limit of 16 and
        // 10 bytes held, a read of 6 is appended and a read of 7 answers none.
        if (static_cast<std::size_t>(n) > limit - bytes.size()) return std::optional<std::string>();
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // EVP_DecodeBlock tolerates white space around its input, so the alphabet is checked first. A
    // `=` before the final padding is refused here too.
    for (char c : text.substr(0, text.size() - padding))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return std::nullopt;
    // Four characters carry three bytes: a 100-character line ending in one `=` decodes to 75
    // bytes and is cut to 74 below.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    auto file = file_text(text);
    if (!file) return fail("the update key is not a minisign public key");
    auto lines = lines_of(*file);
    auto raw = lines.size() >= 2 ? decode_base64(base::trim(lines[1])) : std::nullopt;
    // The 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte key, hence the offsets 2
    // and 10 below. The length test comes first, so the copies stay inside `raw`.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the update key is not a minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    constexpr std::string_view BAD = "the update signature is not a minisign signature";
    auto file = file_text(text);
    if (!file) return fail(std::string(BAD));
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[2].starts_with(TRUSTED)) return fail(std::string(BAD));
    auto raw = decode_base64(base::trim(lines[1]));
    auto global = decode_base64(base::trim(lines[3]));
    // The 74 bytes are a 2-byte algorithm, an 8-byte key id and a 64-byte signature; the global
    // signature is 64 bytes with no header.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(std::string(BAD));
    Signature sig;
    auto algorithm = raw->substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") return fail("the update signature uses an unknown algorithm");
    sig.prehashed = algorithm == "ED";
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<std::string> verify_file(const std::filesystem::path& file, const Signature& signature, const PublicKey& key) {
    // The id proves nothing by itself, as neither signature covers it; comparing it first gives a
    // clearer error than a failed verification.
    if (signature.key_id != key.key_id) {
        // minisign shows key ids as the hex of the little-endian number.
        std::string id(signature.key_id.rbegin(), signature.key_id.rend());
        return fail("the update is signed with another key (" + base::to_upper_ascii(base::hex_lower(id)) + ")");
    }
    bool valid = false;
    if (signature.prehashed) {
        auto digest = TRY(blake2b_file(file));
        valid = ed25519_verify(key, signature.signature.data(), digest.data(), digest.size());
    } else {
        // Ed25519 takes the message whole: only a small file is read into memory for it.
        auto bytes = TRY(read_at_most(file, LEGACY_LIMIT));
        if (!bytes)
            return fail("the update is signed in the legacy minisign form, accepted only up to " +
                        std::to_string(LEGACY_LIMIT >> 20) + " MiB");
        valid = ed25519_verify(key, signature.signature.data(), reinterpret_cast<const std::uint8_t*>(bytes->data()),
                               bytes->size());
    }
    if (!valid) return fail("the update's signature does not verify");
    // The signed message is the 64 signature bytes followed by the comment. This ties the comment
    // to this one signature: a comment taken from another release's signature file fails here.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(), reinterpret_cast<const std::uint8_t*>(global.data()),
                        global.size()))
        return fail("the update signature's trusted comment does not verify");
    return signature.trusted_comment;
}

}  // namespace updater::minisign
