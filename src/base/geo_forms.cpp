/*
 * Checks the shape of text alone, with no lookup and no dependence on the locale.
 */
#include "base/geo_forms.hpp"

#include <arpa/inet.h>

#include <string>

namespace base {
namespace {

constexpr std::size_t TIMEZONE_MAX = 64;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_ip_address(std::string_view text) {
    // inet_pton reads up to a NUL: an address followed by one and more text is no address.
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    // inet_pton() needs a terminated string, which a string_view does not promise. The 16 bytes
    // below hold the longer of the two results, an IPv6 address.
    const std::string copy(text);
    unsigned char out[16];
    return inet_pton(AF_INET, copy.c_str(), out) == 1 || inet_pton(AF_INET6, copy.c_str(), out) == 1;
}

bool is_timezone_name(std::string_view text) {
    if (text.empty() || text.size() > TIMEZONE_MAX) return false;
    // "Etc/GMT+5" passes, while "/UTC", "UTC/" and "Area//City" fail here.
    if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string_view::npos) return false;
    for (char c : text)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-' && c != '+' && c != '/') return false;
    return true;
}

bool is_country_code(std::string_view text) {
    // The size is tested first, so both indexes exist; either letter case passes.
    return text.size() == 2 && is_ascii_letter(text[0]) && is_ascii_letter(text[1]);
}

}  // namespace base
