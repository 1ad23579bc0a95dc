#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace base
