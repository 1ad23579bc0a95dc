#pragma once

// The proxy library commands that add a check of their own or write their
// rows as they are read, and the usage count record of `proxy_usage`.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "catalogue/types.hpp"
#include "commands/reply.hpp"
#include "store/proxy.hpp"
#include "store/store.hpp"

namespace commands {

// How many profiles use one library proxy (at least one).
struct ProxyUsage {
    std::int64_t proxy_id = 0;
    std::int64_t count = 0;

    bool operator==(const ProxyUsage&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("proxy_id", proxy_id);
        f("count", count);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// Every library proxy in list order, each row written into the reply's text as it is read.
Result<reply::Written<std::vector<store::proxy::Proxy>>> proxies_list(const store::Store& store);

// "proxy host is empty" when the host is only white space; the input goes to the store untrimmed.
Result<store::proxy::Proxy> proxy_create(const store::Store& store, store::proxy::ProxyInput input);
Result<store::proxy::Proxy> proxy_update(const store::Store& store, std::int64_t id, store::proxy::ProxyInput input);

Result<std::vector<ProxyUsage>> proxy_usage(const store::Store& store);

}  // namespace commands
