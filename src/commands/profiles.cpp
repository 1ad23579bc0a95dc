#include "commands/profiles.hpp"

namespace commands {

Result<reply::Written<std::vector<store::profile::Profile>>> profiles_list(const store::Store& store) {
    std::string json;
    reply::ListWriter<store::profile::Profile> list(json);
    TRY(store.for_each_profile([&](std::size_t total) { list.expect(total); },
                               [&](store::profile::Profile&& p) { list.add(p); }));
    list.close();
    return reply::Written<std::vector<store::profile::Profile>>{std::move(json)};
}

}  // namespace commands
