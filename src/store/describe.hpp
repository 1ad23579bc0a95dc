#pragma once

// Short forms for describing the store's records in the typed catalogue.

#include <string>

#include "catalogue/types.hpp"

namespace store::describe {

inline catalogue::Field field(std::string name, catalogue::TypeExpr type, std::string doc = {},
                              bool may_be_left_out = false) {
    return {std::move(name), std::move(type), may_be_left_out, std::move(doc)};
}
inline catalogue::TypeExpr i64() { return catalogue::prim(catalogue::Primitive::Int64); }
inline catalogue::TypeExpr text() { return catalogue::prim(catalogue::Primitive::Text); }
inline catalogue::TypeExpr boolean() { return catalogue::prim(catalogue::Primitive::Bool); }
inline catalogue::TypeExpr opt(catalogue::TypeExpr type) { return catalogue::nullable(std::move(type)); }

}  // namespace store::describe
