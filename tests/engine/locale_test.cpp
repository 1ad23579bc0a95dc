#include <gtest/gtest.h>

#include "engine/locale.hpp"

using engine::locale::build_languages;
using engine::locale::languages_for_country;
using List = std::vector<std::string>;

TEST(EngineLocale, BuildLanguages) {
    struct Case {
        std::string_view locale;
        List expected;
    };
    const Case cases[] = {
        {"de-DE", {"de-DE", "de", "en-US", "en"}},
        {"en-GB", {"en-GB", "en"}},
        {"fr", {"fr", "en-US", "en"}},
        {"  fr \t", {"fr", "en-US", "en"}},
        {"en-us", {"en-us", "en"}},
        {"EN-gb", {"EN-gb", "EN"}},
        {"en", {"en"}},
        {"EN", {"EN"}},
        {"en-US", {"en-US", "en"}},
        {"pt_BR", {"pt_BR", "en-US", "en"}},
        {"zh-Hant-TW", {"zh-Hant-TW", "zh", "en-US", "en"}},
        {"-x", {"-x", "en-US", "en"}},
        {"", {"en-US", "en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(build_languages(c.locale), c.expected);
    }
}

TEST(EngineLocale, EveryCountryOfTheTable) {
    const std::pair<std::string_view, std::string_view> table[] = {
        {"US", "en-US"}, {"GB", "en-GB"}, {"AU", "en-AU"}, {"CA", "en-CA"}, {"NZ", "en-NZ"}, {"IE", "en-IE"},
        {"ZA", "en-ZA"}, {"SG", "en-SG"}, {"PH", "en-PH"}, {"DE", "de-DE"}, {"AT", "de-AT"}, {"CH", "de-CH"},
        {"FR", "fr-FR"}, {"BE", "fr-BE"}, {"ES", "es-ES"}, {"MX", "es-MX"}, {"AR", "es-AR"}, {"CO", "es-CO"},
        {"CL", "es-CL"}, {"BR", "pt-BR"}, {"PT", "pt-PT"}, {"IT", "it-IT"}, {"NL", "nl-NL"}, {"JP", "ja-JP"},
        {"KR", "ko-KR"}, {"CN", "zh-CN"}, {"TW", "zh-TW"}, {"HK", "zh-HK"}, {"RU", "ru-RU"}, {"UA", "uk-UA"},
        {"PL", "pl-PL"}, {"CZ", "cs-CZ"}, {"RO", "ro-RO"}, {"IL", "he-IL"}, {"TR", "tr-TR"}, {"SA", "ar-SA"},
        {"AE", "ar-AE"}, {"EG", "ar-EG"}, {"IN", "hi-IN"}, {"ID", "id-ID"}, {"TH", "th-TH"}, {"VN", "vi-VN"},
        {"MY", "ms-MY"}, {"SE", "sv-SE"}, {"NO", "nb-NO"}, {"DK", "da-DK"}, {"FI", "fi-FI"}, {"GR", "el-GR"},
        {"HU", "hu-HU"}, {"BG", "bg-BG"},
    };
    ASSERT_EQ(std::size(table), 50u);
    for (auto [code, locale] : table) {
        SCOPED_TRACE(code);
        auto got = languages_for_country(code);
        ASSERT_TRUE(got);
        std::string primary(locale.substr(0, 2));
        List expected = primary == "en" ? List{std::string(locale), "en"}
                                        : List{std::string(locale), primary, "en-US", "en"};
        EXPECT_EQ(*got, expected);
    }
}

TEST(EngineLocale, CountryCodesOutsideTheTable) {
    EXPECT_EQ(languages_for_country("de"), (List{"de-DE", "de", "en-US", "en"}));
    EXPECT_EQ(languages_for_country("us"), (List{"en-US", "en"}));
    EXPECT_EQ(languages_for_country("gB"), (List{"en-GB", "en"}));
    for (std::string_view code : {" DE", "DE ", "DEU", "", "XX", "D", "\xc3\x9f"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(languages_for_country(code), std::nullopt);
    }
}
