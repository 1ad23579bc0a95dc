/*
 * Requests are answered from three places: the hub holds the switch and the tokens of this run,
 * the supervisor knows what is running, and the store keeps profiles and library proxies. A
 * connect puts the token in the hub and then in the store; the profile list and the session look
 * in the hub first and fall back to the stored account token. The list, session and connect answer
 * 503 while the switch is off, but disconnect works regardless.
 */
#include "agent_api/routes.hpp"

#include <atomic>
#include <map>
#include <utility>

#include "agent_api/log_targets.hpp"
#include "base/text.hpp"
#include "engine/proxy.hpp"
#include "logging/log.hpp"
#include "supervisor/engine_inputs.hpp"

namespace mcp::api {

namespace {

constexpr auto TARGET = log_targets::API;

// Relaxed order is enough for a lone flag, but seeing it on says nothing about other memory
// written before it was set.
bool switch_on(const McpHub& hub) { return hub.enabled->load(std::memory_order_relaxed); }

Reply empty(unsigned status) { return {status, {}}; }

// Age of a hub token; a time in the future (the clock moved back) counts as 0.
std::int64_t token_age(const TokenEntry& entry, std::int64_t now) {
    // Set at 100 and read at 160 gives 60; set at 200 and read at 160 gives -40, which is answered
    // as 0.
    auto age = now - static_cast<std::int64_t>(entry.set_at);
    return age < 1 ? 0 : age;
}

}  // namespace

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences gather in `diff` and are judged after the last byte, because an early return
    // would let the time show how many leading bytes match. "abc" against "abd" leaves 'c' ^ 'd' =
    // 7, so not equal. The length test above does return early.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

// A running profile's own proxy URL, else the URL of its library proxy as
// `library` finds it (a proxy id to the row, or none).
template <class Library>
std::optional<std::string> proxy_url_with(const supervisor::Supervisor& supervisor,
                                          const store::profile::Profile& profile, const Library& library) {
    // There is no fallback to the library for a running profile: that would report a proxy the
    // running engine was not launched with.
    if (supervisor.is_running(profile.id)) return supervisor.mcp_proxy_url(profile.id);
    if (!profile.proxy_id) return std::nullopt;
    std::optional<store::proxy::Proxy> proxy = library(*profile.proxy_id);
    if (!proxy) return std::nullopt;
    auto url = supervisor::engine_inputs::proxy_config(*proxy).to_mcp_proxy_url();
    if (!url) return std::nullopt;
    return std::move(*url);
}

}  // namespace

std::optional<std::string> proxy_url_for(const supervisor::Supervisor& supervisor, const store::Store& store,
                                         const store::profile::Profile& profile) {
    return proxy_url_with(supervisor, profile, [&](std::int64_t id) -> std::optional<store::proxy::Proxy> {
        // A failed read counts as no proxy, so a session is still answered, with a null proxy_url.
        auto proxy = store.get_proxy(id);
        if (!proxy) return std::nullopt;
        return std::move(*proxy);
    });
}

Result<std::vector<ProfileEntry>> agent_profiles(const Agents& agents) {
    auto profiles = TRY(agents.store.list());
    // One clock reading serves the whole list, so the ages of its entries can be compared.
    const auto now = store::unix_now();
    // The library proxies of the whole list in one read; a failed read gives none.
    std::vector<std::int64_t> proxy_ids;
    for (const auto& profile : profiles)
        if (profile.mcp_enabled && profile.proxy_id) proxy_ids.push_back(*profile.proxy_id);
    // If this read fails, the profiles are still listed, and those that are not running show no
    // proxy.
    auto proxies = agents.store.proxies_by_id(proxy_ids).value_or(std::map<std::int64_t, store::proxy::Proxy>{});
    std::vector<ProfileEntry> entries;
    for (const auto& profile : profiles) {
        if (!profile.mcp_enabled) continue;
        ProfileEntry entry;
        auto hub_token = agents.hub.token(profile.id);
        entry.id = profile.id;
        entry.name = profile.name;
        entry.proxy_url = proxy_url_with(agents.supervisor, profile, [&](std::int64_t id) -> std::optional<store::proxy::Proxy> {
            auto found = proxies.find(id);
            if (found == proxies.end()) return std::nullopt;
            // The row is copied, not moved, because several profiles may share one proxy.
            return found->second;
        });
        if (hub_token) {
            entry.has_token = true;
            entry.token_age_secs = token_age(*hub_token, now);
        } else {
            // A token that is only in the store has no age here, so token_age_secs stays none.
            entry.has_token = profile.account_token.has_value();
        }
        entry.running = agents.supervisor.is_running(profile.id);
        entries.push_back(std::move(entry));
    }
    return entries;
}

Reply list_profiles(const Agents& agents, const std::function<bool(std::int64_t)>& only) {
    if (!switch_on(agents.hub)) return empty(503);
    auto entries = agent_profiles(agents);
    if (!entries) return empty(500);
    if (only) std::erase_if(*entries, [&](const ProfileEntry& entry) { return !only(entry.id); });
    return {200, to_json(*entries)};
}

Reply session(const Agents& agents, std::int64_t id) {
    if (!switch_on(agents.hub)) return empty(503);
    auto profile = agents.store.get(id);
    // A failed read gets the same 404 as a profile outside the integration.
    if (!profile || !profile->mcp_enabled) return empty(404);
    SessionResp out;
    // The same order as in agent_profiles, so has_token in the list agrees with what a session
    // finds.
    if (auto entry = agents.hub.token(id)) out.access_token = std::move(entry->token);
    else if (profile->account_token) out.access_token = *profile->account_token;
    else return empty(404);
    out.proxy_url = proxy_url_for(agents.supervisor, agents.store, *profile);
    return {200, to_json(out)};
}

Reply connect(const Agents& agents, const ConnectReq& request) {
    if (!switch_on(agents.hub)) return empty(503);
    auto expected = agents.supervisor.connect_token(request.profile_id);
    if (!expected) return empty(404);
    // The connect token is checked before the access token is looked at: a wrong one gets 403 even
    // when the access token is blank.
    if (!same_token(request.connect_token, *expected)) return empty(403);
    auto token = std::string(base::trim(request.access_token));
    if (token.empty()) return empty(400);

    // The hub comes first, so the token serves this run even when the write to the store fails.
    // Such a failure is only logged and the answer stays 200.
    agents.hub.set_token(request.profile_id, token);
    if (auto profile = agents.store.get(request.profile_id); !profile) {
        LOG_WARN(TARGET, "MCP token write-back failed: " + profile.error().text(), {"profile", request.profile_id});
    } else if (!(profile->account_token == token && profile->mcp_enabled)) {
        // Reached when the stored token differs or the profile is switched off; connecting again
        // with nothing changed writes nothing.
        if (auto written = agents.store.set_account_token(request.profile_id, token); !written)
            LOG_WARN(TARGET, "MCP token write-back failed: " + written.error().text(), {"profile", request.profile_id});
    }
    LOG_INFO(TARGET, "MCP token connected", {"profile", request.profile_id});
    return {200, ok_json()};
}

Reply disconnect(const Agents& agents, const DisconnectReq& request) {
    // Removing the hub's token is not enough, since a session would fall back to the account token
    // in the store. Switching the profile off below is what makes session answer 404.
    agents.hub.remove_token(request.profile_id);
    if (auto done = agents.store.set_mcp_enabled(request.profile_id, false); !done)
        LOG_WARN(TARGET, "MCP disable write-back failed: " + done.error().text(), {"profile", request.profile_id});
    return {200, ok_json()};
}

}  // namespace mcp::api
