#pragma once

// The network identity of one launch: the exit-IP lookup through the
// profile's proxy, the WebRTC IP, languages and timezone that follow from it
// (or from the profile's own settings and earlier launches), and the
// launch-time check recorded on the library proxy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/masking.hpp"
#include "base/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/task.hpp"
#include "engine/geo.hpp"
#include "engine/proxy.hpp"
#include "store/profile.hpp"
#include "store/store.hpp"

namespace supervisor {

struct ResolvedIdentity {
    std::optional<std::string> webrtc_ip;
    std::optional<std::string> languages;  // comma-joined
    std::optional<std::string> timezone;

    bool operator==(const ResolvedIdentity&) const = default;
};

// A lookup running in the background; dropping it leaves the lookup to end
// by itself, its answer unread.
struct GeoTask {
    desktop::TaskHandle handle;
    std::shared_ptr<std::optional<Result<engine::geo::IpInfo>>> answer;
};

// Whether the profile needs a lookup: no own locale, no own timezone, or WebRTC "real".
bool needs_geo(const store::profile::Profile& profile);

// Starts the lookup through the proxy (direct without a usable one) when the
// profile needs it, bounded by `webrtc_resolve_secs`.
std::optional<GeoTask> spawn_geo_task(const store::profile::Profile& profile,
                                      const std::optional<engine::proxy::ProxyConfig>& proxy);

// The answer of a finished lookup; none, with a warning, when it failed or the
// service reported no success.
desktop::Task<std::optional<engine::geo::IpInfo>> await_geo(std::optional<GeoTask> task, std::int64_t profile_id);

// Stores the answer, the proxy's credentials masked in it, as the proxy's last
// check and emits "proxy-check-update". Blocking (a store write); never fails.
void record_proxy_check(const desktop::AppHandle& app, const store::Store& store, const store::proxy::Proxy& proxy,
                        const engine::geo::IpInfo& answer);

// The launch's identity; refreshes the profile's caches with fresh values
// that differ from them. A cached exit IP or time zone it falls back on is
// checked as an answer's is, against `secret` (the profile's proxy). Blocking
// (store writes); never fails.
ResolvedIdentity resolve_identity(const store::profile::Profile& profile,
                                  const std::optional<engine::geo::IpInfo>& answer, const store::Store& store,
                                  const base::Credentials& secret);

}  // namespace supervisor
