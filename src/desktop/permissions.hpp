#pragma once

// Who may call the desktop layer's own commands and its plugins' commands
// ("plugin:<name>|<command>"): capabilities grant permissions to windows, and
// are resolved once, against the permission catalogue of the desktop layer,
// into the command authority that every IPC call is checked against. The
// application's own commands (no "plugin:" prefix) are not checked.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace desktop {

// Who is calling: the window label and whether the page is of the application's origin.
struct Caller {
    std::string window_label = "main";
    bool local = true;
};

// A set of permissions granted to the windows whose labels match `windows`.
struct Capability {
    std::vector<std::string> windows;
    // Pages of the application's origin only; no remote address.
    bool local_only = true;
    // "core:default", "updater:default", "process:allow-restart", ...
    std::vector<std::string> permissions;
};

// One grant of one command.
struct Grant {
    bool local_only = true;
    std::vector<std::string> windows;
};

// The addresses a plugin may act on: one allow pattern must match and no
// deny pattern; "*" matches any run of characters, "/" included.
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    bool allows(std::string_view url) const;
};

// "*" matches any run of characters; everything else matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

class CommandAuthority {
public:
    // Fails on a permission the catalogue does not know.
    static Result<CommandAuthority> resolve(std::span<const Capability> capabilities);

    // The failure text for a plugin command `caller` may not call
    // ("Command <name> not allowed by ACL"); none when it may, and for every
    // command that is not a plugin command.
    std::optional<std::string> refusal(std::string_view command, const Caller& caller) const;

    // The grants of `command` (none when it is not allowed at all).
    std::span<const Grant> grants(std::string_view command) const;
    std::size_t allowed_count() const { return allowed_.size(); }
    // The scope every command of `plugin` is bound by; none when it has none.
    const UrlScope* global_scope(std::string_view plugin) const;

private:
    std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
    std::map<std::string, UrlScope, std::less<>> global_scopes_;
};

}  // namespace desktop
