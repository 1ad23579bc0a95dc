#include <chrono>

#include <gtest/gtest.h>

#include "support/http_stub.hpp"
#include "support/peers.hpp"

using namespace std::chrono_literals;
using testsupport::PeerProcess;

// Another listener on a peer's port (a parallel test's peer that took it first) is not the peer.
TEST(PeerStart, OnlyThePeerHoldingThePortCountsAsListening) {
    testsupport::HttpStub other{[](const testsupport::HttpStub::Request&) { return testsupport::HttpStub::Reply{}; }};
    auto port = other.port();
    PeerProcess idle({"sleep", "30"});
    EXPECT_FALSE(testsupport::listens(idle, port, 200ms));

    PeerProcess ended({"true"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(testsupport::listens(ended, port, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    testsupport::SelfSignedTlsServer tls;
    EXPECT_NE(tls.port(), 0);
}
