#include "engine/locale.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"

namespace engine::locale {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 50> COUNTRIES{{
    {"US", "en-US"}, {"GB", "en-GB"}, {"AU", "en-AU"}, {"CA", "en-CA"}, {"NZ", "en-NZ"},
    {"IE", "en-IE"}, {"ZA", "en-ZA"}, {"SG", "en-SG"}, {"PH", "en-PH"}, {"DE", "de-DE"},
    {"AT", "de-AT"}, {"CH", "de-CH"}, {"FR", "fr-FR"}, {"BE", "fr-BE"}, {"ES", "es-ES"},
    {"MX", "es-MX"}, {"AR", "es-AR"}, {"CO", "es-CO"}, {"CL", "es-CL"}, {"BR", "pt-BR"},
    {"PT", "pt-PT"}, {"IT", "it-IT"}, {"NL", "nl-NL"}, {"JP", "ja-JP"}, {"KR", "ko-KR"},
    {"CN", "zh-CN"}, {"TW", "zh-TW"}, {"HK", "zh-HK"}, {"RU", "ru-RU"}, {"UA", "uk-UA"},
    {"PL", "pl-PL"}, {"CZ", "cs-CZ"}, {"RO", "ro-RO"}, {"IL", "he-IL"}, {"TR", "tr-TR"},
    {"SA", "ar-SA"}, {"AE", "ar-AE"}, {"EG", "ar-EG"}, {"IN", "hi-IN"}, {"ID", "id-ID"},
    {"TH", "th-TH"}, {"VN", "vi-VN"}, {"MY", "ms-MY"}, {"SE", "sv-SE"}, {"NO", "nb-NO"},
    {"DK", "da-DK"}, {"FI", "fi-FI"}, {"GR", "el-GR"}, {"HU", "hu-HU"}, {"BG", "bg-BG"},
}};

void add(std::vector<std::string>& list, std::string_view item) {
    item = base::trim(item);
    if (item.empty()) return;
    if (std::ranges::any_of(list, [&](const std::string& have) { return base::iequals_ascii(have, item); })) return;
    list.emplace_back(item);
}

}  // namespace

std::vector<std::string> build_languages(std::string_view locale) {
    std::vector<std::string> list;
    auto trimmed = base::trim(locale);
    add(list, trimmed);
    auto primary = trimmed.substr(0, trimmed.find('-'));
    add(list, primary);
    if (!base::iequals_ascii(primary, "en")) {
        add(list, "en-US");
        add(list, "en");
    }
    return list;
}

std::optional<std::vector<std::string>> languages_for_country(std::string_view code) {
    auto upper = base::to_upper_ascii(code);
    if (upper.size() != 2) return std::nullopt;
    for (auto [country, locale] : COUNTRIES)
        if (country == upper) return build_languages(locale);
    return std::nullopt;
}

}  // namespace engine::locale
