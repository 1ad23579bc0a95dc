#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace config {

// The operator settings, loaded once per process from the defaults,
// "config.json" in the application data folder and VORNE_* variables.
struct Config {
    std::uint64_t cdp_connect_secs = 25;
    std::uint64_t cdp_command_secs = 15;
    std::uint64_t cookie_save_secs = 3;
    std::uint64_t relay_ready_secs = 3;
    std::uint64_t webrtc_resolve_secs = 8;
    std::string log_filter = "radivedodere_roz=info,warn";
    std::string api_base_url;
    std::string engine;

    static Config defaults() { return {}; }
    // Never fails: any problem gives the defaults and one warning.
    static Config load();

    // The one list of the settings: the defaults' JSON form and the reader follow it.
    template <class F>
    void for_each_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_field(F&& f) {
        fields(*this, f);
    }

    std::chrono::seconds cdp_connect() const { return secs(cdp_connect_secs); }
    std::chrono::seconds cdp_command() const { return secs(cdp_command_secs); }
    std::chrono::seconds cookie_save() const { return secs(cookie_save_secs); }
    std::chrono::seconds relay_ready() const { return secs(relay_ready_secs); }
    std::chrono::seconds webrtc_resolve() const { return secs(webrtc_resolve_secs); }

    bool operator==(const Config&) const = default;

private:
    template <class Self, class F>
    static void fields(Self& c, F& f) {
        f("cdp_connect_secs", c.cdp_connect_secs);
        f("cdp_command_secs", c.cdp_command_secs);
        f("cookie_save_secs", c.cookie_save_secs);
        f("relay_ready_secs", c.relay_ready_secs);
        f("webrtc_resolve_secs", c.webrtc_resolve_secs);
        f("log_filter", c.log_filter);
        f("api_base_url", c.api_base_url);
        f("engine", c.engine);
    }

    static std::chrono::seconds secs(std::uint64_t n) {
        constexpr auto max = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
        return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(n > max ? max : n));
    }
};

// The process-wide record: loaded on first read from any thread, never reloaded.
class LazyConfig {
public:
    const Config& get() const;
    const Config* operator->() const { return &get(); }
};

inline constexpr LazyConfig CONFIG{};

// The backend base URL without trailing slashes.
std::string backend_base_url();
// The same rule on a given setting and build-time endpoint.
std::string backend_base_url_from(std::string_view setting, std::string_view built_in);

}  // namespace config
