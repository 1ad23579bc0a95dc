#pragma once

// The catalogue's type expression of a C++ type that crosses the IPC
// boundary: numbers, booleans, text, optionals (T?), vectors (list of T),
// and records, which describe themselves with a static `type_reference`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue/types.hpp"

namespace catalogue {

template <class T>
struct TypeOf {
    static TypeExpr of(TypeCollection& types) { return T::type_reference(types); }
};

template <class T>
TypeExpr type_of(TypeCollection& types) {
    return TypeOf<std::remove_cvref_t<T>>::of(types);
}

template <Primitive P>
struct PrimitiveOf {
    static TypeExpr of(TypeCollection&) { return prim(P); }
};

template <>
struct TypeOf<std::int64_t> : PrimitiveOf<Primitive::Int64> {};
template <>
struct TypeOf<std::uint16_t> : PrimitiveOf<Primitive::Uint16> {};
// Here std::uint64_t is the same type as std::size_t; the counts that commands
// answer are sizes, and the few 64-bit unsigned fields are described by hand.
template <>
struct TypeOf<std::size_t> : PrimitiveOf<Primitive::Usize> {};
template <>
struct TypeOf<double> : PrimitiveOf<Primitive::F64> {};
template <>
struct TypeOf<bool> : PrimitiveOf<Primitive::Bool> {};
template <>
struct TypeOf<std::string> : PrimitiveOf<Primitive::Text> {};
template <>
struct TypeOf<void> : PrimitiveOf<Primitive::Null> {};

template <class T>
struct TypeOf<std::optional<T>> {
    static TypeExpr of(TypeCollection& types) { return nullable(type_of<T>(types)); }
};

template <class T>
struct TypeOf<std::vector<T>> {
    static TypeExpr of(TypeCollection& types) { return list_of(type_of<T>(types)); }
};

}  // namespace catalogue
