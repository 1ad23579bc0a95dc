#pragma once

// Tags, workflow statuses and profile-tag links. The store's operations on
// them are declared with the Store.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "catalogue/types.hpp"

namespace store::tag {

// A workflow status; the set is the five rows seeded by the schema.
struct Status {
    std::int64_t id = 0;
    std::string uuid;
    std::int64_t version = 1;
    std::string name;
    std::string color;
    std::int64_t position = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Status&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("id", id);
        f("uuid", uuid);
        f("version", version);
        f("name", name);
        f("color", color);
        f("position", position);
        f("created_at", created_at);
        f("updated_at", updated_at);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// A label with a unique name and a colour.
struct Tag {
    std::int64_t id = 0;
    std::string uuid;
    std::int64_t version = 1;
    std::string name;
    std::string color;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const Tag&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("id", id);
        f("uuid", uuid);
        f("version", version);
        f("name", name);
        f("color", color);
        f("created_at", created_at);
        f("updated_at", updated_at);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// One profile-tag link; also the row the link-writing operations insert.
struct ProfileTagLink {
    std::int64_t profile_id = 0;
    std::int64_t tag_id = 0;

    bool operator==(const ProfileTagLink&) const = default;
    template <class F>
    void for_each_field(F&& f) const {
        f("profile_id", profile_id);
        f("tag_id", tag_id);
    }
    static catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
};

// The columns written when a tag is inserted.
struct NewTag {
    std::string uuid;
    std::string name;
    std::string color;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

}  // namespace store::tag
