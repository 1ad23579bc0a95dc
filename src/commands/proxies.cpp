#include "commands/proxies.hpp"

#include "base/text.hpp"
#include "catalogue/record.hpp"

namespace commands {

namespace {

Result<void> check_host(const store::proxy::ProxyInput& input) {
    if (base::trim(input.host).empty()) return fail("proxy host is empty");
    return {};
}

}  // namespace

catalogue::TypeExpr ProxyUsage::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<ProxyUsage>(
        types, "radivedodere_roz::commands", "ProxyUsage",
        catalogue::doc({"`(proxy_id, profile_count)` for the UI's \"used by N profiles\" badge."}));
}

Result<reply::Written<std::vector<store::proxy::Proxy>>> proxies_list(const store::Store& store) {
    return reply::written_list<store::proxy::Proxy>(
        [&](const auto& begin, const auto& row) { return store.for_each_proxy(begin, row); });
}

Result<store::proxy::Proxy> proxy_create(const store::Store& store, store::proxy::ProxyInput input) {
    TRY(check_host(input));
    return store.create_proxy(std::move(input));
}

Result<store::proxy::Proxy> proxy_update(const store::Store& store, std::int64_t id, store::proxy::ProxyInput input) {
    TRY(check_host(input));
    return store.update_proxy(id, std::move(input));
}

Result<std::vector<ProxyUsage>> proxy_usage(const store::Store& store) {
    auto counts = TRY(store.proxy_usage_counts());
    std::vector<ProxyUsage> out;
    out.reserve(counts.size());
    for (const auto& [proxy_id, count] : counts) out.push_back({proxy_id, count});
    return out;
}

}  // namespace commands
