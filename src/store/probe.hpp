#pragma once

// Below the store's door, for tests and benchmarks only: a raw keyed
// connection for set-up and checks that no operation offers, the key text,
// and the first opening step on its own.

#include <string>

#include "base/result.hpp"
#include "sql/db.hpp"
#include "store/store.hpp"

namespace store {

struct StoreProbe {
    static Result<sql::Connection> conn(const Store& store) { return store.conn(); }
    static const std::string& key(const Store& store) { return store.key_; }
    static Result<void> encrypt_if_plaintext(const Store& store) { return store.encrypt_if_plaintext(); }
};

}  // namespace store
