#include "app/capability.hpp"

#include "logging/log.hpp"

namespace app {

desktop::Capability main_capability() {
    return {{"main"},
            true,
            {"core:default", "dialog:default", "opener:default", "process:default", "updater:default",
             "process:allow-restart"}};
}

std::shared_ptr<const desktop::CommandAuthority> command_authority() {
    static const auto authority = [] {
        const desktop::Capability capabilities[] = {main_capability()};
        auto resolved = desktop::CommandAuthority::resolve(capabilities);
        // The capability is a constant: a permission it names that is unknown is a build fault.
        if (!resolved) logging::fatal("the main window's capability does not resolve: " + resolved.error().text());
        return std::make_shared<const desktop::CommandAuthority>(std::move(*resolved));
    }();
    return authority;
}

}  // namespace app
