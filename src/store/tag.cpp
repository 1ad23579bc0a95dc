#include "store/tag.hpp"

#include "catalogue/record.hpp"

namespace store::tag {
namespace {

constexpr std::string_view MODULE = "radivedodere_roz::store::tag";

}  // namespace

catalogue::TypeExpr Status::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<Status>(
        types, MODULE, "Status",
        catalogue::doc({"A user-defined workflow status. Sync-friendly (uuid v7 + version), seeded with",
                        "a canonical default set in migration 0005."}));
}

catalogue::TypeExpr Tag::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<Tag>(
        types, MODULE, "Tag", catalogue::doc({"A label assignable to many profiles (many-to-many via `profile_tag`)."}));
}

catalogue::TypeExpr ProfileTagLink::type_reference(catalogue::TypeCollection& types) {
    return catalogue::record_reference<ProfileTagLink>(
        types, MODULE, "ProfileTagLink",
        catalogue::doc({"One `profile ↔ tag` link. Doubles as the insert row and the wire shape the UI",
                        "reads to build its `profile_id → tag_ids` map."}));
}

}  // namespace store::tag
