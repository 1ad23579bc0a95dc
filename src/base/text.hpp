#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace base {

// Trims Unicode white space (ASCII and the common multi-byte spaces) at both ends.
std::string_view trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool is_valid_utf8(std::string_view text);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view text);
// A text as a debug rendering shows it: in double quotes, with quotes,
// backslashes and control characters (C0, DEL, U+0080..U+009F) escaped, so
// that a text from outside cannot end the quotes or the log line early.
std::string debug_quoted(std::string_view text);

// How `parse_number` reads a text. Integers are read in `base` (2 to 36, no
// "0x"-style prefix); a number of a floating type is decimal, with an exponent
// if need be, and finite ("inf" and "nan" are none). With `plus`, one "+" may
// lead the text, a sign never follows it.
struct NumberForm {
    int base = 10;
    bool plus = false;
};

// The whole text as a number of type T, or none: digits in the form's base,
// a "-" only where T is signed, no white space, nothing left over, and within
// T's range (a value beyond it is none, never cut).
template <class T>
std::optional<T> parse_number(std::string_view text, NumberForm form = {}) {
    if (form.plus && text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    T value{};
    std::from_chars_result parsed;
    if constexpr (std::is_floating_point_v<T>)
        parsed = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    else
        parsed = std::from_chars(text.data(), text.data() + text.size(), value, form.base);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace base
