#pragma once

// The two events through which the user interface follows running profiles:
// "profile-status" (a profile's lifecycle state) and "proxy-check-update" (a
// launch-time check of a library proxy).

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "proxy_check/result.hpp"

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

namespace supervisor {

inline constexpr std::string_view TYPE_MODULE = "radivedodere_roz::supervisor";

enum class ProfileState { Idle, Starting, Running, Stopping, Crashed };

// "idle", "starting", "running", "stopping", "crashed".
std::string_view state_text(ProfileState state);
std::optional<ProfileState> parse_state(std::string_view text);
catalogue::TypeExpr profile_state_type_reference(catalogue::TypeCollection& types);

struct ProfileStatus {
    std::int64_t id = 0;
    ProfileState state = ProfileState::Idle;

    bool operator==(const ProfileStatus&) const = default;
    nlohmann::ordered_json to_json() const;

    static constexpr std::string_view type_module = TYPE_MODULE;
    static constexpr std::string_view type_name = "ProfileStatus";
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

struct ProxyCheckUpdate {
    std::int64_t proxy_id = 0;
    proxy_check::ProxyCheckResult result;
    std::int64_t at = 0;  // UNIX seconds, as stored in the proxy's last_check_at

    bool operator==(const ProxyCheckUpdate&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("proxy_id", proxy_id);
        f("result", result);
        f("at", at);
    }

    static constexpr std::string_view type_module = TYPE_MODULE;
    static constexpr std::string_view type_name = "ProxyCheckUpdate";
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// Sends "profile-status" {id, state} to every window and listener.
void emit_status(const desktop::AppHandle& app, std::int64_t id, ProfileState state);
// Sends "proxy-check-update".
void emit_proxy_check(const desktop::AppHandle& app, const ProxyCheckUpdate& update);

}  // namespace supervisor
