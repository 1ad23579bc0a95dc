#include "catalogue/events.hpp"
#include "desktop/app_handle.hpp"
#include "catalogue/types.hpp"
#include "engine/bootstrap.hpp"

namespace engine::bootstrap {

nlohmann::ordered_json EngineProgress::to_json() const {
    nlohmann::ordered_json j;
    j["stage"] = stage;
    j["downloaded"] = downloaded;
    j["total"] = total;
    return j;
}

catalogue::TypeExpr EngineProgress::type_reference(catalogue::TypeCollection& types) {
    using namespace catalogue;
    return types.reference(type_module, type_name, doc({"Streamed-download progress for the first-run engine setup UI."}),
                           [](TypeCollection&) -> Shape {
                               return StructShape{{
                                   {"stage", prim(Primitive::Text), false,
                                    doc({"`downloading` | `verifying` | `extracting` | `done`."})},
                                   {"downloaded", prim(Primitive::Uint64), false, ""},
                                   {"total", prim(Primitive::Uint64), false,
                                    doc({"Total archive bytes, or 0 if the server didn't send a length."})},
                               }};
                           });
}

void emit(const desktop::AppHandle& app, std::string_view stage, std::uint64_t downloaded, std::uint64_t total) {
    catalogue::emit_event(app, EngineProgress{std::string(stage), downloaded, total});
}

}  // namespace engine::bootstrap
