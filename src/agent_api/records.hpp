#pragma once

// The bodies of the local agent API: the answers it writes and the two
// requests it reads. Answers are compact JSON with their members in field
// order; requests are read strictly (a known key given twice is refused).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace mcp::api {

// One profile of the agent integration, as the profile list answers it.
struct ProfileEntry {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> proxy_url;
    bool has_token = false;
    // Seconds since the hub's token was stored, never negative; none without a hub token.
    std::optional<std::int64_t> token_age_secs;
    bool running = false;

    bool operator==(const ProfileEntry&) const = default;

    template <class F>
    void for_each_field(F&& f) const {
        f("id", id);
        f("name", name);
        f("proxy_url", proxy_url);
        f("has_token", has_token);
        f("token_age_secs", token_age_secs);
        f("running", running);
    }
};

struct SessionResp {
    std::string access_token;
    std::optional<std::string> proxy_url;
};

struct ConnectReq {
    std::int64_t profile_id = 0;
    std::string connect_token;
    std::string access_token;
};

struct DisconnectReq {
    std::int64_t profile_id = 0;
};

std::string to_json(const std::vector<ProfileEntry>& entries);
std::string to_json(const SessionResp& session);
// {"ok":true}
std::string ok_json();

// The object form ({"profileId", "connectToken", "accessToken"}; other keys
// ignored) or the array form in field order. A body that is not JSON fails
// as a Json error, JSON of another shape as a message.
Result<ConnectReq> read_connect(std::string_view body);
Result<DisconnectReq> read_disconnect(std::string_view body);

}  // namespace mcp::api
