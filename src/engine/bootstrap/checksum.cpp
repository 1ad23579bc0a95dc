#include "engine/bootstrap/checksum.hpp"

#include <cctype>
#include <cstdlib>

#include <openssl/evp.h>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace engine::bootstrap {

std::optional<std::string> checksum_for(std::string_view sums, std::string_view file_name) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto next_word = [&](std::string_view& rest) {
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !is_space(rest[n])) ++n;
        auto word = rest.substr(0, n);
        rest.remove_prefix(n);
        return word;
    };
    while (!sums.empty()) {
        auto end = sums.find('\n');
        auto line = sums.substr(0, end);
        sums = end == std::string_view::npos ? std::string_view{} : sums.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        auto digest = next_word(line);
        auto name = next_word(line);
        // A line without both words ends the list: what follows is not read.
        if (digest.empty() || name.empty()) return std::nullopt;
        while (name.starts_with('*')) name.remove_prefix(1);
        if (name == file_name) return base::to_lower_ascii(digest);
    }
    return std::nullopt;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Without a digest context nothing downloaded may be trusted: stopping is the only safe answer.
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &len);
    return base::hex_lower(std::span(digest, len));
}

}  // namespace engine::bootstrap
