#pragma once

// Which names a zoneinfo folder holds as time zones. The folder also keeps
// files that are no zone ("localtime", a link to the machine's own;
// "posixrules"; "leapseconds"; the "posix/" and "right/" copies), and a name
// read from outside goes onto the engine's command line.

#include <filesystem>
#include <string_view>

namespace engine::zones {

// Whether `name`, already in a zone name's form, is a zone of the folder `dir`:
// the second field of a "Z" line or the third of an "L" line of its own list,
// tzdata.zi ("Factory" aside), read once while that file stays the same.
// Without a readable list, a regular file there (links followed), less the
// files beside the zones and the "posix/" and "right/" copies.
bool is_zone(const std::filesystem::path& dir, std::string_view name);

}  // namespace engine::zones
