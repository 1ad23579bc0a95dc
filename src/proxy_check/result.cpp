#include "proxy_check/result.hpp"

#include "base/fields.hpp"
#include "catalogue/record.hpp"

namespace proxy_check {

std::string ProxyCheckResult::to_stored_text() const {
    // Replace, not throw, on invalid UTF-8 from the geo service.
    return base::record_json(*this).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

catalogue::TypeExpr ProxyCheckResult::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<ProxyCheckResult>(
        types, "radivedodere_roz::commands", "ProxyCheckResult",
        catalogue::doc({"Flattened geo result rendered by the UI (subset of the geo-IP lookup service's response)."}));
}

}  // namespace proxy_check
