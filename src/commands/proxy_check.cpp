#include "commands/proxy_check.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "desktop/runtime.hpp"
#include "engine/geo.hpp"
#include "logging/log.hpp"
#include "store/describe.hpp"

namespace commands {
namespace {

constexpr const char* TARGET = "radivedodere_roz::commands";
constexpr std::string_view MODULE = "radivedodere_roz::commands";

using store::record::Field;
using store::record::Json;

Result<void> read_port(ProxyCheckInput& r, const Json& v) {
    if (!v.is_number_integer()) return fail(store::record::invalid_type(v, "u16"));
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 65535
                                       : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535;
    if (!fits) return fail(store::record::invalid_value(v, "u16"));
    r.port = static_cast<std::uint16_t>(v.get<std::int64_t>());
    return {};
}

}  // namespace

Result<ProxyCheckInput> ProxyCheckInput::from_json(const store::record::Source& source) {
    using namespace store::record;
    using P = ProxyCheckInput;
    static const std::array<Field<P>, 6> fields = {
        required("scheme", &P::scheme),
        required("host", &P::host),
        Field<P>{"port", true, true, read_port},
        optional_key("username", &P::username),
        optional_key("password", &P::password),
        defaulted("proxy_id", &P::proxy_id),
    };
    return read<P>(source, {"ProxyCheckInput", true}, fields);
}

catalogue::TypeExpr ProxyCheckInput::type_reference(catalogue::TypeCollection& types) {
    return types.reference(MODULE, "ProxyCheckInput",
                           catalogue::doc({"Proxy connection to test. Mirrors the proxy fields of a `Profile` so both a",
                                           "saved profile and an unsaved editor form can be checked."}),
                           &ProxyCheckInput::type_description);
}

catalogue::Shape ProxyCheckInput::type_description(catalogue::TypeCollection&) {
    using namespace store::describe;
    return catalogue::StructShape{{
        field("scheme", text()),
        field("host", text()),
        field("port", catalogue::prim(catalogue::Primitive::Uint16)),
        field("username", opt(text())),
        field("password", opt(text())),
        field("proxy_id", opt(i64()),
              catalogue::doc({"Library proxy id to persist the result against (so it survives restarts).",
                              "`None` for an unsaved editor line — that check is not cached."}),
              true),
    }};
}

desktop::Task<Result<proxy_check::ProxyCheckResult>> check_proxy(store::Store store,
                                                                 analytics::AnalyticsHandle analytics,
                                                                 ProxyCheckInput input) {
    auto host = std::string(base::trim(input.host));
    if (host.empty() || input.port == 0) co_return fail("proxy host/port is empty");
    // The scheme goes on exactly as sent; only an empty one means plain HTTP.
    auto scheme = input.scheme.empty() ? std::string("http") : input.scheme;
    engine::geo::ProxyTarget target{scheme, host, input.username.value_or(""), input.password.value_or(""),
                                    input.port};
    auto lookup = engine::geo::lookup(std::move(target), PROXY_CHECK_TIMEOUT);
    auto info = co_await std::move(lookup);
    if (!info) co_return std::unexpected(std::move(info).error());
    auto result = proxy_check::ProxyCheckResult::from_geo(*info);

    nlohmann::json props;
    props["ok"] = result.success;
    props["scheme"] = scheme;
    props["saved"] = input.proxy_id.has_value();
    props["country_code"] = result.country_code ? nlohmann::json(*result.country_code) : nlohmann::json(nullptr);
    auto id = input.proxy_id;
    // Both write to the database: off the runtime's workers.
    auto record = desktop::spawn_blocking([analytics, store, id, props = std::move(props), text = result.to_stored_text()] {
        analytics.log("proxy_check", props);
        if (!id) return;
        if (auto saved = store.set_proxy_check(*id, text, store::unix_now()); !saved)
            LOG_WARN(TARGET, "failed to cache proxy " + std::to_string(*id) + " check result: " + saved.error().text());
    });
    co_await std::move(record);
    co_return result;
}

desktop::Task<Result<std::string>> proxy_rotate_ip(std::string url) {
    auto link = std::string(base::trim(url));
    if (link.empty()) co_return fail("this proxy has no rotate URL");
    auto request = engine::geo::http_get_text(std::move(link), ROTATE_TIMEOUT);
    auto text = co_await std::move(request);
    co_return text;
}

}  // namespace commands
