/*
 * Turns an API error into JSON and describes the same two fields to the type catalogue; the value
 * sent and the type declared agree only while to_json and api_error_description change together.
 */
#include "catalogue/api_error.hpp"

namespace catalogue {

namespace error_code {

TypeExpr type_reference(TypeCollection& types) {
    // The shape comes from a callback, which ignores its collection because this enumeration
    // refers to no other type.
    return types.reference("radivedodere_roz::error", "ErrorCode",
                           doc({"Stable, machine-readable error category. Append-only — never renumber."}),
                           [](TypeCollection&) -> Shape {
                               return EnumShape{{
                                   {"internal", doc({"Unexpected / uncategorized failure."})},
                                   {"not_found", doc({"A requested entity does not exist."})},
                                   {"db", doc({"Local database error."})},
                                   {"io", doc({"Filesystem / IO error."})},
                                   {"json", doc({"(De)serialization error."})},
                               }};
                           });
}

}  // namespace error_code

nlohmann::ordered_json ApiError::to_json() const {
    // The ordered type keeps insertion order, so "code" is written before "message", as in the
    // description below.
    nlohmann::ordered_json j;
    j["code"] = error_code_text(code);
    j["message"] = message;
    return j;
}

StructShape api_error_description(TypeCollection& types) {
    return StructShape{{
        {"code", error_code::type_reference(types), false, ""},
        {"message", prim(Primitive::Text), false, ""},
    }};
}

}  // namespace catalogue
