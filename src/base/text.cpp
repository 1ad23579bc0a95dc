#include "base/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace base {
namespace {

// Length of the white-space character at the start of s, or 0.
std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto starts = [&](std::string_view p) { return s.starts_with(p); };
    if (starts("\xc2\x85") || starts("\xc2\xa0")) return 2;
    if (starts("\xe1\x9a\x80") || starts("\xe2\x80\xa8") || starts("\xe2\x80\xa9") || starts("\xe2\x80\xaf") ||
        starts("\xe2\x81\x9f") || starts("\xe3\x80\x80"))
        return 3;
    if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8a)
        return 3;
    return 0;
}

std::size_t space_at_end(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (space_at_start(s.substr(s.size() - n)) == n) return n;
    return 0;
}

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is invalid.
std::size_t utf8_len(std::string_view s) {
    auto c = static_cast<unsigned char>(s[0]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0) n = 2, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 3, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 4, cp = c & 0x07;
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        auto d = static_cast<unsigned char>(s[i]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (auto n = space_at_start(s)) s.remove_prefix(n);
    while (auto n = space_at_end(s)) s.remove_suffix(n);
    return s;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

bool is_valid_utf8(std::string_view s) {
    while (!s.empty()) {
        auto n = utf8_len(s);
        if (!n) return false;
        s.remove_prefix(n);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        auto n = utf8_len(s);
        if (n) {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        } else {
            out.append("\xef\xbf\xbd");
            s.remove_prefix(1);
        }
    }
    return out;
}

std::string debug_quoted(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    auto escape = [](std::string& out, unsigned c) {
        out += "\\u{";
        if (c >= 0x10) out += HEX[c >> 4];
        out += HEX[c & 0xf];
        out += '}';
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            escape(out, c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            escape(out, static_cast<unsigned char>(s[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace base
