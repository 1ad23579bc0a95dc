#include "commands/proxy_check.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "catalogue/record.hpp"
#include "commands/log_targets.hpp"
#include "desktop/runtime.hpp"
#include "engine/geo.hpp"
#include "logging/log.hpp"
#include "proxy_check/masking.hpp"

namespace commands {
namespace {

constexpr auto TARGET = log_targets::COMMANDS;
constexpr std::string_view MODULE = "radivedodere_roz::commands";

}  // namespace

Result<ProxyCheckInput> ProxyCheckInput::from_json(const store::record::Source& source) {
    return store::record::read<ProxyCheckInput>(source, {"ProxyCheckInput", true});
}

catalogue::TypeExpr ProxyCheckInput::type_reference(catalogue::TypeCollection& types) {
    using catalogue::doc;
    return catalogue::input_reference<ProxyCheckInput>(
        types, MODULE, "ProxyCheckInput",
        doc({"Proxy connection to test. Mirrors the proxy fields of a `Profile` so both a",
             "saved profile and an unsaved editor form can be checked."}),
        {
            {.name = "proxy_id",
             .doc = doc({"Library proxy id to persist the result against (so it survives restarts).",
                         "`None` for an unsaved editor line — that check is not cached."})},
        });
}

desktop::Task<Result<proxy_check::ProxyCheckResult>> check_proxy(store::Store store,
                                                                 analytics::AnalyticsHandle analytics,
                                                                 ProxyCheckInput input) {
    auto host = std::string(base::trim(input.host));
    if (host.empty() || input.port == 0) co_return fail("proxy host/port is empty");
    // The scheme goes on exactly as sent; only an empty one means plain HTTP.
    auto scheme = input.scheme.empty() ? std::string("http") : input.scheme;
    const auto username = input.username.value_or(""), password = input.password.value_or("");
    const base::Credentials secret{username, password};
    engine::geo::ProxyTarget target{scheme, host, username, password, input.port};
    auto lookup = engine::geo::lookup(std::move(target), PROXY_CHECK_TIMEOUT);
    auto info = co_await std::move(lookup);
    if (!info) co_return std::unexpected(proxy_check::without_secrets(info.error(), secret));
    auto result = proxy_check::without_secrets(proxy_check::ProxyCheckResult::from_geo(*info), secret);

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
