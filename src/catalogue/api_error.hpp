#pragma once

// How a failure reaches the user interface, and its place in the catalogue.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "catalogue/types.hpp"

namespace error_code {
catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
}

// {"code", "message"}.
struct ApiError {
    ErrorCode code;
    std::string message;

    static ApiError from(const AppError& error) { return {error.code(), error.text()}; }
    nlohmann::ordered_json to_json() const;
};

// ApiError is described in place wherever a command can fail, not registered by name.
catalogue::StructShape api_error_description(catalogue::TypeCollection& types);
