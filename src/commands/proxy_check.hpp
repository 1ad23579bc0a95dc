#pragma once

// Checking a proxy connection through the exit-IP geo lookup, and calling a
// provider's IP-rotation link.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/handle.hpp"
#include "base/fields.hpp"
#include "base/result.hpp"
#include "catalogue/types.hpp"
#include "commands/arguments.hpp"
#include "desktop/task.hpp"
#include "proxy_check/result.hpp"
#include "store/record.hpp"
#include "store/store.hpp"

namespace commands {

// A proxy connection to test: a library proxy's fields, or an editor line not saved yet.
struct ProxyCheckInput {
    std::string scheme;  // empty means "http"
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // The library proxy that keeps the result; none for an unsaved line.
    std::optional<std::int64_t> proxy_id;

    bool operator==(const ProxyCheckInput&) const = default;

    // The one list of the fields: the reader and the catalogue shape follow it.
    template <class F>
    void for_each_input_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_input_field(F&& f) {
        fields(*this, f);
    }

    // The object form, or the array form in field order (proxy_id may be left off).
    static Result<ProxyCheckInput> from_json(const store::record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        using enum base::Presence;
        field("scheme", record.scheme, required);
        field("host", record.host, required);
        field("port", record.port, required);
        field("username", record.username, optional_key);
        field("password", record.password, optional_key);
        field("proxy_id", record.proxy_id, defaulted);
    }
};

inline constexpr std::chrono::seconds PROXY_CHECK_TIMEOUT{20};
inline constexpr std::chrono::seconds ROTATE_TIMEOUT{30};

// The exit IP's geo answer through the proxy, counted as "proxy_check" and,
// for a library proxy, kept as its last check.
desktop::Task<Result<proxy_check::ProxyCheckResult>> check_proxy(store::Store store,
                                                                 analytics::AnalyticsHandle analytics,
                                                                 ProxyCheckInput input);

// The provider's answer to its rotation link, sent directly (never through a proxy).
desktop::Task<Result<std::string>> proxy_rotate_ip(std::string url);

namespace args {

template <>
struct Reader<ProxyCheckInput> {
    static constexpr std::string_view kind = "ProxyCheckInput";
    static Result<ProxyCheckInput> read(const Source& source) { return ProxyCheckInput::from_json(source); }
};

}  // namespace args

}  // namespace commands
