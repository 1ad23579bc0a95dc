#pragma once

// The tag commands that check their input before the store is touched.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "store/store.hpp"
#include "store/tag.hpp"

namespace commands {

// "tag name is empty" when the name is only white space; the store trims name and colour.
Result<store::tag::Tag> tag_create(const store::Store& store, const std::string& name, const std::string& color);
Result<store::tag::Tag> tag_update(const store::Store& store, std::int64_t id, const std::string& name,
                                   const std::string& color);

}  // namespace commands
