#pragma once

// Library proxy records and the create-or-reuse rule that keeps one row per
// connection. The store's proxy operations are declared with the Store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "catalogue/types.hpp"

namespace sql {
class Connection;
}
namespace store::record {
class Source;
}

namespace store::proxy {

// One library proxy, fields in declaration order (also the JSON key order and the column order).
struct Proxy {
    std::int64_t id = 0;
    std::string uuid;
    std::int64_t version = 1;
    std::string name;
    std::string scheme;  // "http", "https" or "socks5"
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> rotate_url;
    std::int64_t position = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> country;
    std::optional<std::string> last_check_result;
    std::optional<std::int64_t> last_check_at;

    bool operator==(const Proxy&) const = default;

    // The check result stays a JSON string in every form.
    template <class F>
    void for_each_field(F&& f) const {
        f("id", id);
        f("uuid", uuid);
        f("version", version);
        f("name", name);
        f("scheme", scheme);
        f("host", host);
        f("port", port);
        f("username", username);
        f("password", password);
        f("rotate_url", rotate_url);
        f("position", position);
        f("created_at", created_at);
        f("updated_at", updated_at);
        f("country", country);
        f("last_check_result", last_check_result);
        f("last_check_at", last_check_at);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// "http": the scheme of an input that leaves it out.
std::string default_scheme();

// The fields sent to create, update or import a library proxy.
struct ProxyInput {
    std::string name;
    std::string scheme = default_scheme();
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> rotate_url;
    std::optional<std::string> country;

    bool operator==(const ProxyInput&) const = default;

    // The object form (a repeated key is refused) or the array form.
    static Result<ProxyInput> from_json(const record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// The columns of a new row, in statement order.
struct NewProxy {
    std::string uuid;
    std::string name;
    std::string scheme;
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> rotate_url;
    std::optional<std::string> country;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// The columns of a user edit, in SET order; absent values write NULL.
struct ProxyChanges {
    std::string name;
    std::string scheme;
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> rotate_url;
    std::optional<std::string> country;
    std::int64_t updated_at = 0;
};

// "https"; "socks", "socks4", "socks5", "socks5h" give "socks5"; everything else "http".
std::string normalize_scheme(std::string scheme);
// Two ASCII letters, upper-cased; anything else is absent.
std::optional<std::string> normalize_country(std::optional<std::string> country);

// Reuses the row with the input's connection (filling in a missing country) or
// inserts a new one on top; runs inside the caller's transaction. The row's id.
Result<std::int64_t> create_or_get_proxy(sql::Connection& conn, ProxyInput input);

// The same for each input in order, leaving the rows as that many single calls
// would, with the rest of the library moved down once. The rows' ids.
Result<std::vector<std::int64_t>> create_or_get_proxies(sql::Connection& conn, const std::vector<ProxyInput>& inputs);

}  // namespace store::proxy
