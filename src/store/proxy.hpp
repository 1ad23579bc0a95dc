#pragma once

// Library proxy records and the create-or-reuse rule that keeps one row per
// connection. The store's proxy operations are declared with the Store.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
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

    // The one list of the fields: the JSON forms, the catalogue shape and the
    // store's column list and row reader follow it. The check result stays a
    // JSON string in every form.
    template <class F>
    void for_each_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_field(F&& f) {
        fields(*this, f);
    }

    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        field("id", record.id);
        field("uuid", record.uuid);
        field("version", record.version);
        field("name", record.name);
        field("scheme", record.scheme);
        field("host", record.host);
        field("port", record.port);
        field("username", record.username);
        field("password", record.password);
        field("rotate_url", record.rotate_url);
        field("position", record.position);
        field("created_at", record.created_at);
        field("updated_at", record.updated_at);
        field("country", record.country);
        field("last_check_result", record.last_check_result);
        field("last_check_at", record.last_check_at);
    }
};

// "http": the scheme of an input that leaves it out.
std::string default_scheme();

// The fields sent to create, update or import a library proxy; normalized, the
// columns a new row and an edit write.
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

    // The one list of the fields: the reader, the catalogue shape and the written columns follow it.
    template <class F>
    void for_each_input_field(F&& f) const {
        fields(*this, f);
    }
    template <class F>
    void for_each_input_field(F&& f) {
        fields(*this, f);
    }
    // As columns, in column order.
    template <class F>
    void for_each_field(F&& f) const {
        auto column = [&f](const char* name, const auto& value, base::Presence) { f(name, value); };
        fields(*this, column);
    }

    // The object form (a repeated key is refused) or the array form.
    static Result<ProxyInput> from_json(const record::Source& source);
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);

private:
    template <class Self, class F>
    static void fields(Self& record, F& field) {
        using enum base::Presence;
        field("name", record.name, required);
        field("scheme", record.scheme, defaulted_key);
        field("host", record.host, required);
        field("port", record.port, required);
        field("username", record.username, optional_key);
        field("password", record.password, optional_key);
        field("rotate_url", record.rotate_url, defaulted);
        field("country", record.country, defaulted);
    }
};

// The input as a row keeps it: name and host trimmed, scheme and country
// normalized, blank texts absent.
ProxyInput normalized(ProxyInput input);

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
