#include "commands/profiles.hpp"

namespace commands {

Result<reply::Written<std::vector<store::profile::Profile>>> profiles_list(const store::Store& store) {
    return reply::written_list<store::profile::Profile>(
        [&](const auto& begin, const auto& row) { return store.for_each_profile(begin, row); });
}

}  // namespace commands
