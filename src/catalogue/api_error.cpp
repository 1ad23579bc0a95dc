#include "catalogue/api_error.hpp"

namespace error_code {

catalogue::TypeExpr type_reference(catalogue::TypeCollection& types) {
    return types.reference("radivedodere_roz::error", "ErrorCode",
                           catalogue::doc({"Stable, machine-readable error category. Append-only — never renumber."}),
                           [](catalogue::TypeCollection&) -> catalogue::Shape {
                               return catalogue::EnumShape{{
                                   {"internal", catalogue::doc({"Unexpected / uncategorized failure."})},
                                   {"not_found", catalogue::doc({"A requested entity does not exist."})},
                                   {"db", catalogue::doc({"Local database error."})},
                                   {"io", catalogue::doc({"Filesystem / IO error."})},
                                   {"json", catalogue::doc({"(De)serialization error."})},
                               }};
                           });
}

}  // namespace error_code

nlohmann::ordered_json ApiError::to_json() const {
    nlohmann::ordered_json j;
    j["code"] = error_code_text(code);
    j["message"] = message;
    return j;
}

catalogue::StructShape api_error_description(catalogue::TypeCollection& types) {
    return catalogue::StructShape{{
        {"code", error_code::type_reference(types), false, ""},
        {"message", catalogue::prim(catalogue::Primitive::Text), false, ""},
    }};
}
