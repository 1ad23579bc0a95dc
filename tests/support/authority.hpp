#pragma once

// The command grants of the application's main page, for tests that drive the
// IPC without the application's own capability table.

#include <memory>
#include <string>
#include <vector>

#include "desktop/permissions.hpp"

namespace testsupport {

// The window "main", pages of the application's origin only, with `permissions`.
inline std::shared_ptr<const desktop::CommandAuthority> main_window_authority(
    std::vector<std::string> permissions = {"core:default"}) {
    const desktop::Capability capabilities[] = {{{"main"}, true, std::move(permissions)}};
    return std::make_shared<const desktop::CommandAuthority>(desktop::CommandAuthority::resolve(capabilities).value());
}

}  // namespace testsupport
