#pragma once

// Where the engine's builds live and which executable runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/backend.hpp"
#include "base/result.hpp"

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

namespace engine::binary {

namespace fs = std::filesystem;
using backend::Backend;

// The installation state reported to the user interface.
struct BinaryStatus {
    bool found = false;
    std::optional<std::string> path;
    // The executable variable the selected engine reads, so the interface can name it.
    std::string variable;

    bool operator==(const BinaryStatus&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("found", found);
        f("path", path);
        f("variable", variable);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// VORNE_ENGINE_CACHE_DIR, else the backend's folder under the home folder;
// none without either. Not created here.
std::optional<fs::path> cache_dir(Backend backend);

// The binary-path variable's file, else the highest version folder's executable.
std::optional<fs::path> find_binary(Backend backend);

// For the engine that selection() chooses. Never fails.
BinaryStatus status();

// The executable, or the "not installed" message.
Result<fs::path> require_binary(Backend backend);

// The version of the version folder an executable lies in, if any.
std::optional<std::string> version_from_path(Backend backend, const fs::path& executable);

// A version text as compared: each "."-separated part as an unsigned number,
// an optional leading "+" ignored, anything else 0.
std::vector<std::uint64_t> version_key(std::string_view version);

}  // namespace engine::binary
