#pragma once

// A pass over a JSON text that reads a few members of its root object and
// builds no tree: for a text the strict reader refused, or one too large to
// read whole at the memory left, whose sender still waits for an answer.

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::json {

// A member of the root object to look for.
struct RootMember {
    RootMember(std::string_view n) : name(n) {}

    std::string_view name;
    bool seen = false;                   // its first appearance was read
    std::optional<nlohmann::json> value;  // its value there, when that is no object or array
};

// Fills in each of `members` from its first appearance in `text`, and stops
// once every one is seen, at the end of the root object or at a break in the
// text. Returns false when the pass ran out of memory: what it read before stands.
bool scan_root(std::string_view text, std::span<RootMember> members) noexcept;

}  // namespace base::json
