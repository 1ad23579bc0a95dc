#include "engine/bootstrap/progress.hpp"

#include "catalogue/events.hpp"
#include "desktop/app_handle.hpp"
#include "catalogue/record.hpp"

namespace engine::bootstrap {

catalogue::TypeExpr EngineProgress::type_reference(catalogue::TypeCollection& types) {
    using namespace catalogue;
    // Byte counts: the catalogue's 64-bit unsigned type, not the size type that std::uint64_t is here.
    const auto u64 = prim(Primitive::Uint64);
    return record_reference<EngineProgress>(
        types, type_module, type_name, doc({"Streamed-download progress for the first-run engine setup UI."}),
        {
            {.name = "stage", .doc = doc({"`downloading` | `verifying` | `extracting` | `done`."})},
            {.name = "downloaded", .type = u64},
            {.name = "total",
             .doc = doc({"Total archive bytes, or 0 if the server didn't send a length."}),
             .type = u64},
        });
}

void emit(const desktop::AppHandle& app, std::string_view stage, std::uint64_t downloaded, std::uint64_t total) {
    catalogue::emit_event(app, EngineProgress{std::string(stage), downloaded, total});
}

}  // namespace engine::bootstrap
