#pragma once

// Debian's Chromium through the test wrapper, with a fresh user-data folder
// and DevTools on a free loopback port; killed and reaped when the object goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class HeadlessChromium {
public:
    // `extra` goes on the command line before the first page, "about:blank".
    explicit HeadlessChromium(std::vector<std::string> extra = {});
    std::uint16_t port() const { return port_; }

private:
    TempDir dir_{"chromium"};
    std::uint16_t port_;
    std::optional<PeerProcess> proc_;
};

}  // namespace testsupport
