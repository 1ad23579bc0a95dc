/*
 * Pins down which texts parse_number takes as a number. The whole text has to be the number, and a
 * value the type cannot hold gives an empty result, not a clipped one. The integer table reads
 * every text as two types, so the effect of sign and width shows side by side, while the
 * floating-point table checks that special values and hexadecimal are turned down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.hpp"

using base::NumberForm;
using base::parse_number;

TEST(ParseNumber, ReadsTheWholeTextWithinTheTypesRange) {
    // The forms differ from the default {} in one field each. The rows with {} show that default:
    // base 10 and no leading plus.
    constexpr NumberForm plus{.plus = true};
    constexpr NumberForm hex{.base = 16};
    struct Case {
        std::string_view in;
        NumberForm form;
        std::optional<std::int64_t> as_int64;
        std::optional<std::uint16_t> as_uint16;
        std::string_view why;
    };
    // Cut to 16 bits, 65536 would come out as 0, a plausible but wrong value. 9223372036854775808
    // is 2 to the power 63, one more than a signed 64-bit integer holds. "+-5" guards against
    // dropping the plus and then reading "-5" as a number of its own.
    const Case cases[] = {
        {"42", {}, 42, 42, "decimal digits"},
        {"007", {}, 7, 7, "leading zeros"},
        {"-5", {}, -5, std::nullopt, "a minus only where the type is signed"},
        {"+5", {}, std::nullopt, std::nullopt, "no plus unless the form allows it"},
        {"+5", plus, 5, 5, "one plus where it does"},
        {"++5", plus, std::nullopt, std::nullopt, "one plus, not two"},
        {"+-5", plus, std::nullopt, std::nullopt, "no sign after the plus"},
        {"+", plus, std::nullopt, std::nullopt, "a sign alone"},
        {"", {}, std::nullopt, std::nullopt, "nothing"},
        {" 5", {}, std::nullopt, std::nullopt, "no white space before"},
        {"5 ", {}, std::nullopt, std::nullopt, "nor after"},
        {"5x", {}, std::nullopt, std::nullopt, "nothing left over"},
        {"65535", {}, 65535, 65535, "the type's largest value"},
        {"65536", {}, 65536, std::nullopt, "beyond the type's range is none, never cut"},
        {"9223372036854775808", {}, std::nullopt, std::nullopt, "beyond 64 bits"},
        {"fFfF", hex, 65535, 65535, "hex digits of either case"},
        {"0x1f", hex, std::nullopt, std::nullopt, "no base prefix"},
        {"1f", {}, std::nullopt, std::nullopt, "digits of the form's base only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_number<std::int64_t>(c.in, c.form), c.as_int64);
        EXPECT_EQ(parse_number<std::uint16_t>(c.in, c.form), c.as_uint16);
    }
}

TEST(ParseNumber, ReadsDecimalFiniteFloatingNumbers) {
    struct Case {
        std::string_view in;
        std::optional<double> value;
        std::string_view why;
    };
    // The expected values are exact in a double, so plain equality will do: 13e15 lies above 2 to
    // the power 53, where only even integers fit, and it is even. "0x10" fails because reading
    // stops after the 0 with text left over.
    const Case cases[] = {
        {"1.5", 1.5, "a fraction"},
        {"+.5", 0.5, "a plus and no integer part"},
        {"-2E3", -2000.0, "an exponent"},
        {"13000000000000000", 13e15, "a large integer"},
        {"1e999", std::nullopt, "beyond the type's range"},
        {"inf", std::nullopt, "no infinity"},
        {"nan", std::nullopt, "no NaN"},
        {"0x10", std::nullopt, "no hexadecimal"},
        {"1e", std::nullopt, "an exponent without digits"},
        {"1,5", std::nullopt, "a point, whatever the locale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parse_number<double>(c.in, {.plus = true}), c.value);
    }
}
