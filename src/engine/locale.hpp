#pragma once

// The navigator languages of a profile.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::locale {

// The locale, its primary subtag, then en-US and en unless the subtag is en;
// no item twice (ASCII case-insensitive), casing kept.
std::vector<std::string> build_languages(std::string_view locale);

// The languages of a two-letter country code (any ASCII case, not trimmed); none outside the table.
std::optional<std::vector<std::string>> languages_for_country(std::string_view code);

}  // namespace engine::locale
