#pragma once

// The target injector: one long-lived connection to the browser endpoint that
// prepares every page, frame and worker before it runs.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/signal.hpp"
#include "desktop/task.hpp"
#include "base/result.hpp"

namespace cdp {

// Set once the first page the injector attached is prepared (every command
// for it answered, request interception on), or when the run ends.
using FirstPageReady = desktop::Signal;

// Asks the browser to attach to every target and hold new ones paused; each
// page or iframe that attaches gets the scripts (WebRTC first) for every new
// document and the user-agent override (the parameters of
// Network.setUserAgentOverride), is asked to hold its own new targets (frames
// in other processes, workers) the same way, and is then let run. Workers get
// the override before they run; other waiting targets are let run unchanged.
// With an override, every navigation and worker script request is also held
// at the browser and sent on with the override's User-Agent and client hints. Returns success when the
// engine ends the connection; an error only when connecting or the first
// request fails. Opening is bounded by the setting `cdp_connect_secs`. Abort
// it to stop it. A target the browser creates already navigating to a URL
// (Target.createTarget with a URL) is not held for that navigation: its first
// document can miss the scripts (its requests still carry the override).
desktop::Task<Result<void>> run_target_injector(std::string ws_url, std::optional<std::string> webrtc_script,
                                                std::optional<std::string> localstorage_script,
                                                std::optional<nlohmann::json> ua_override,
                                                std::shared_ptr<FirstPageReady> ready = nullptr);

}  // namespace cdp
