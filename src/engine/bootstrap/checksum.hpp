#pragma once

// The checksums of an engine release: the digest its SHA256SUMS lists for a
// file, and SHA-256 over a download as it arrives.

#include <optional>
#include <string>
#include <string_view>

namespace engine::bootstrap {

// The digest that a SHA256SUMS text lists for `file_name`, in lower case.
std::optional<std::string> checksum_for(std::string_view sums, std::string_view file_name);

// SHA-256 over data fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The lower-case hex digest; the object is spent afterwards.
    std::string finish_hex();

private:
    void* ctx_;
};

}  // namespace engine::bootstrap
