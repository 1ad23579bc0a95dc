#include <gtest/gtest.h>

#include "supervisor/engine_inputs.hpp"

using engine::proxy::ProxyConfig;

// The engine's inputs carry the rows as stored: trimming and port checks are the engine's.
TEST(EngineInputs, CopyTheRowsUnchanged) {
    store::proxy::Proxy row;
    row.scheme = "";
    row.host = " 10.0.0.1 ";
    row.port = 70000;
    row.username = "u";
    row.password = "";
    EXPECT_EQ(supervisor::engine_inputs::proxy_config(row), (ProxyConfig{"", " 10.0.0.1 ", "u", "", 70000}));

    store::profile::Profile profile;
    profile.fingerprint_seed = -42;
    profile.window_w = -5;
    profile.window_h = 0;
    const auto launch = supervisor::engine_inputs::launch_profile(profile);
    EXPECT_EQ(launch.fingerprint_seed, -42);
    EXPECT_EQ(launch.window_w, -5);
    EXPECT_EQ(launch.window_h, 0);
}
