#include "commands/proxies.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "store/describe.hpp"

namespace commands {

namespace {

Result<void> check_host(const store::proxy::ProxyInput& input) {
    if (base::trim(input.host).empty()) return fail("proxy host is empty");
    return {};
}

}  // namespace

void ProxyUsage::write_json(std::string& out) const {
    fmt::format_to(std::back_inserter(out), R"({{"proxy_id":{},"count":{}}})", proxy_id, count);
}

catalogue::TypeExpr ProxyUsage::type_reference(catalogue::TypeCollection& types) {
    return types.reference("radivedodere_roz::commands", "ProxyUsage",
                           catalogue::doc({"`(proxy_id, profile_count)` for the UI's \"used by N profiles\" badge."}),
                           [](catalogue::TypeCollection&) -> catalogue::Shape {
                               using namespace store::describe;
                               return catalogue::StructShape{{field("proxy_id", i64()), field("count", i64())}};
                           });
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
