/*
 * Works on text as bytes, with no locale: trimming, ASCII case, UTF-8 checking and repair, and
 * quoting for display. space_at_start and utf8_len measure one character at the front and return 0
 * for none; trimming and the UTF-8 functions loop over them, cutting off that many bytes each
 * time. utf8_len reads the first byte unchecked, so its callers test for an empty view first.
 */
#include "base/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace base {
namespace {

// Length of the white-space character at the start of text, or 0.
std::size_t space_at_start(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) return 1;
    auto starts = [&](std::string_view prefix) { return text.starts_with(prefix); };
    if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
    if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
        starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
        return 3;
    // U+2000 to U+200A differ only in their last byte, 0x80 to 0x8a, so a range test covers them.
    if (text.size() >= 3 && byte == 0xe2 && static_cast<unsigned char>(text[1]) == 0x80 &&
        static_cast<unsigned char>(text[2]) >= 0x80 && static_cast<unsigned char>(text[2]) <= 0x8a)
        return 3;
    return 0;
}

std::size_t space_at_end(std::string_view text) {
    // Tries the last one, two, then three bytes and accepts a tail only when one space fills it
    // exactly. For a final U+00A0 the lone 0xa0 is no space, but the pair 0xc2 0xa0 matches.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length)
        if (space_at_start(text.substr(text.size() - length)) == length) return length;
    return 0;
}

// Length of the valid UTF-8 sequence at the start of text, or 0 when it is invalid.
std::size_t utf8_len(std::string_view text) {
    auto byte = static_cast<unsigned char>(text[0]);
    std::size_t length;
    std::uint32_t cp;
    if (byte < 0x80) return 1;
    if ((byte & 0xe0) == 0xc0) length = 2, cp = byte & 0x1f;
    else if ((byte & 0xf0) == 0xe0) length = 3, cp = byte & 0x0f;
    else if ((byte & 0xf8) == 0xf0) length = 4, cp = byte & 0x07;
    else return 0;
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3f);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: 0xc0 0xaf would decode to 0x2f,
    // which fits in one byte, so a length of 2 is invalid for it.
    if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (auto length = space_at_start(text)) text.remove_prefix(length);
    while (auto length = space_at_end(text)) text.remove_suffix(length);
    return text;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays intact.
    for (auto& byte : out)
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& byte : out)
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto length = utf8_len(text);
        if (!length) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        auto length = utf8_len(text);
        if (length) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        } else {
            // One replacement per bad byte, not per sequence: a cut-off 0xe2 0x82 yields two
            // U+FFFD, since reading resumes at the very next byte.
            out.append("\xef\xbf\xbd");
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string debug_quoted(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    auto escape = [](std::string& out, unsigned byte) {
        out += "\\u{";
        if (byte >= 0x10) out += HEX[byte >> 4];
        out += HEX[byte & 0xf];
        out += '}';
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            escape(out, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
    return out;
}

}  // namespace base
