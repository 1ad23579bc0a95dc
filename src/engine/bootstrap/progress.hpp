#pragma once

// How far an engine install has come, as the "engine-progress" event tells it.

#include <cstdint>
#include <string>
#include <string_view>

namespace desktop {
class AppHandle;
}

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

namespace engine::bootstrap {

// The payload of "engine-progress".
struct EngineProgress {
    std::string stage;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;

    bool operator==(const EngineProgress&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("stage", stage);
        f("downloaded", downloaded);
        f("total", total);
    }

    static constexpr std::string_view type_module = "radivedodere_roz::engine::bootstrap";
    static constexpr std::string_view type_name = "EngineProgress";
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// Sends "engine-progress" to every window and listener.
void emit(const desktop::AppHandle& app, std::string_view stage, std::uint64_t downloaded, std::uint64_t total);

}  // namespace engine::bootstrap
