#pragma once

// Pieces of the launch that tests reach on their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cdp/injector.hpp"
#include "desktop/task.hpp"

namespace supervisor {

// 32 lower-case hexadecimal digits from the secure random generator.
std::string make_connect_token();

// A started target injector, and what tells when its first page is prepared.
struct InjectorTask {
    desktop::TaskHandle handle;
    std::shared_ptr<cdp::FirstPageReady> ready;
};

// Starts the target injector when there is something to inject: a WebRTC
// script (from a non-empty IP), a localStorage script or an override.
std::optional<InjectorTask> spawn_target_injector(std::string ws_url, std::optional<std::string> webrtc_ip,
                                                         std::optional<std::string> localstorage_script,
                                                         std::optional<nlohmann::json> ua_override,
                                                         std::int64_t profile_id);

}  // namespace supervisor
