#pragma once

// The forms an exit-IP answer's address, time-zone name and country code must
// have before they stand for a profile's identity: the engine's command line
// and the profile row carry them, so a value out of form is none at all.

#include <string_view>

namespace base {

// An IPv4 address in dotted decimal or an IPv6 address, as the whole text (no
// brackets, zone, port or white space).
bool is_ip_address(std::string_view text);

// A tz database name's form: 1 to 64 of ASCII letters, digits, "_", "-", "+"
// and "/", the "/" only between two parts (so no leading "/", no empty part,
// and, without ".", never ".."). Whether the zone exists is a file lookup of
// its own.
bool is_timezone_name(std::string_view text);

// Two ASCII letters.
bool is_country_code(std::string_view text);

}  // namespace base
