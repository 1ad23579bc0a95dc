#pragma once

// The named-type collection of the typed catalogue of commands and events:
// every data type that crosses the IPC boundary, described once by name so
// that the user interface's bindings can be generated from it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace catalogue {

enum class Primitive { Int64, Uint16, Uint64, Usize, F64, Bool, Text, Null };

struct TypeExpr;
using TypeExprPtr = std::shared_ptr<const TypeExpr>;

// A type expression: a primitive, T?, list of T, or a reference to a named type.
struct TypeExpr {
    struct Nullable { TypeExprPtr inner; };
    struct List { TypeExprPtr inner; };
    struct Ref { std::string name; std::string module; };

    std::variant<Primitive, Nullable, List, Ref> kind;

    bool operator==(const TypeExpr& other) const;
};

TypeExpr prim(Primitive primitive);
TypeExpr nullable(TypeExpr inner);
TypeExpr list_of(TypeExpr inner);

struct Field {
    std::string name;
    TypeExpr type;
    bool optional = false;  // may be absent from the JSON object
    std::string doc;
};

struct Variant {
    std::string name;
    std::string doc;
};

struct StructShape { std::vector<Field> fields; };
struct EnumShape { std::vector<Variant> variants; };
using Shape = std::variant<StructShape, EnumShape>;

struct NamedType {
    std::string name;
    std::string doc;
    std::string module;
    Shape shape;
};

// Doc text in the catalogue's form: every line begins with one space, lines joined by a line feed.
std::string doc(std::initializer_list<std::string_view> lines);

// Map from type identity (module and name) to named type. An entry is a
// placeholder while its description is being built, so that a type met again
// inside its own description does not recurse.
class TypeCollection {
public:
    bool contains(std::string_view module, std::string_view name) const;
    const NamedType* find(std::string_view module, std::string_view name) const;
    std::size_t size() const { return types_.size(); }
    std::vector<const NamedType*> all() const;

    // Registers the type on the first call (shape built by `describe`), then only returns the reference.
    TypeExpr reference(std::string_view module, std::string_view name, std::string_view doc,
                       const std::function<Shape(TypeCollection&)>& describe);

private:
    static std::string identity(std::string_view module, std::string_view name);
    std::map<std::string, std::optional<NamedType>, std::less<>> types_;
};

}  // namespace catalogue
