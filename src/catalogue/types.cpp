#include "catalogue/types.hpp"

namespace catalogue {

bool TypeExpr::operator==(const TypeExpr& other) const {
    if (kind.index() != other.kind.index()) return false;
    if (auto primitive = std::get_if<Primitive>(&kind)) return *primitive == std::get<Primitive>(other.kind);
    if (auto nullable = std::get_if<Nullable>(&kind)) return *nullable->inner == *std::get<Nullable>(other.kind).inner;
    if (auto list = std::get_if<List>(&kind)) return *list->inner == *std::get<List>(other.kind).inner;
    const auto& ref = std::get<Ref>(kind);
    const auto& other_ref = std::get<Ref>(other.kind);
    return ref.name == other_ref.name && ref.module == other_ref.module;
}

TypeExpr prim(Primitive primitive) { return {primitive}; }
TypeExpr nullable(TypeExpr inner) { return {TypeExpr::Nullable{std::make_shared<const TypeExpr>(std::move(inner))}}; }
TypeExpr list_of(TypeExpr inner) { return {TypeExpr::List{std::make_shared<const TypeExpr>(std::move(inner))}}; }

std::string doc(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        if (!out.empty()) out += '\n';
        out += ' ';
        out += line;
    }
    return out;
}

std::string TypeCollection::identity(std::string_view module, std::string_view name) {
    std::string id(module);
    id += "::";
    id += name;
    return id;
}

bool TypeCollection::contains(std::string_view module, std::string_view name) const {
    return types_.contains(identity(module, name));
}

const NamedType* TypeCollection::find(std::string_view module, std::string_view name) const {
    auto it = types_.find(identity(module, name));
    if (it == types_.end() || !it->second) return nullptr;
    return &*it->second;
}

std::vector<const NamedType*> TypeCollection::all() const {
    std::vector<const NamedType*> out;
    for (const auto& [id, type] : types_)
        if (type) out.push_back(&*type);
    return out;
}

TypeExpr TypeCollection::reference(std::string_view module, std::string_view name, std::string_view doc,
                                   const std::function<Shape(TypeCollection&)>& describe) {
    auto id = identity(module, name);
    if (!types_.contains(id)) {
        types_.emplace(id, std::nullopt);
        auto shape = describe(*this);
        types_[id] = NamedType{std::string(name), std::string(doc), std::string(module), std::move(shape)};
    }
    return {TypeExpr::Ref{std::string(name), std::string(module)}};
}

}  // namespace catalogue
