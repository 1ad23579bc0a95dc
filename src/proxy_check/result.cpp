/*
 * Gives a check result its two outward forms, compact JSON text for storage and a named reference
 * for the type catalogue, both built by generic record helpers from the struct itself.
 */
#include "proxy_check/result.hpp"

#include "base/fields.hpp"
#include "base/json.hpp"
#include "catalogue/record.hpp"

namespace proxy_check {

std::string ProxyCheckResult::to_stored_text() const {
    return base::json::dump(base::record_json(*this));
}

catalogue::TypeExpr ProxyCheckResult::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<ProxyCheckResult>(
        types, "radivedodere_roz::commands", "ProxyCheckResult",
        catalogue::doc({"Flattened geo result rendered by the UI (subset of the geo-IP lookup service's response)."}));
}

}  // namespace proxy_check
