#pragma once

// A profile as the list benchmarks store it: every optional text filled, so a
// reply carries what a real list does.

#include <string>

#include "store/store.hpp"

namespace bench {

inline store::profile::ProfileInput filled_profile(std::size_t i) {
    store::profile::ProfileInput in;
    in.name = "profile \"" + std::to_string(i) + "\"";
    in.notes = "imported from the old machine";
    in.timezone = "Europe/Berlin";
    in.locale = "de-DE";
    in.account_login = "user" + std::to_string(i) + "@example.com";
    in.account_platform = "facebook";
    in.user_agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";
    return in;
}

}  // namespace bench
