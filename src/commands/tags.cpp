#include "commands/tags.hpp"

#include "base/text.hpp"

namespace commands {

namespace {

Result<void> check_name(const std::string& name) {
    if (base::trim(name).empty()) return fail("tag name is empty");
    return {};
}

}  // namespace

Result<store::tag::Tag> tag_create(const store::Store& store, const std::string& name, const std::string& color) {
    TRY(check_name(name));
    return store.create_tag(name, color);
}

Result<store::tag::Tag> tag_update(const store::Store& store, std::int64_t id, const std::string& name,
                                   const std::string& color) {
    TRY(check_name(name));
    return store.update_tag(id, name, color);
}

}  // namespace commands
