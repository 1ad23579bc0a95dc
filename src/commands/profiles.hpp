#pragma once

// The profile list, written as it is read.

#include <vector>

#include "base/result.hpp"
#include "commands/reply.hpp"
#include "store/profile.hpp"
#include "store/store.hpp"

namespace commands {

// Every profile in list order. The rows go straight into the reply's text, so
// a long list is never held as records and as text at once.
Result<reply::Written<std::vector<store::profile::Profile>>> profiles_list(const store::Store& store);

}  // namespace commands
