#pragma once

// How a failure reaches the user interface, and its place in the catalogue.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "catalogue/types.hpp"

namespace catalogue {

namespace error_code {
TypeExpr type_reference(TypeCollection& types);
}

// {"code", "message"}.
struct ApiError {
    ErrorCode code;
    std::string message;

    static ApiError from(const AppError& error) { return {error.code(), error.text()}; }
    nlohmann::ordered_json to_json() const;
};

// ApiError is described in place wherever a command can fail, not registered by name.
StructShape api_error_description(TypeCollection& types);

}  // namespace catalogue
