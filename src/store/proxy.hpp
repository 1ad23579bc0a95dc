#pragma once

// Library proxy records. The store's proxy operations are declared with the Store.

#include <cstdint>
#include <optional>
#include <string>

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
};

}  // namespace store::proxy
