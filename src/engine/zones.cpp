#include "engine/zones.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.hpp"

namespace engine::zones {
namespace {

using Names = std::set<std::string, std::less<>>;

// The list's zone for a machine whose zone is not set yet: it stands for no place.
constexpr std::string_view FACTORY = "Factory";

// The names of the "Z" and "L" lines; rules, comments and the rest are skipped.
Names listed(std::string_view text) {
    Names names;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view fields[3];
        std::size_t count = 0;
        while (count < 3) {
            const auto start = line.find_first_not_of(" \t\r");
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const auto stop = std::min(line.find_first_of(" \t\r"), line.size());
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop);
        }
        std::string_view name;
        if (count >= 2 && fields[0] == "Z") name = fields[1];
        else if (count >= 3 && fields[0] == "L") name = fields[2];
        if (!name.empty() && name != FACTORY) names.emplace(name);
    }
    return names;
}

// What tells one content of the list from the next, short of reading it.
struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified_ns;

    bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size,
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

struct Read {
    Stamp stamp;
    std::shared_ptr<const Names> names;
};

// The folder's list, none when it has no readable one.
std::shared_ptr<const Names> list_of(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static std::map<std::string, Read, std::less<>> lists;
    const auto file = dir / "tzdata.zi";
    const auto stamp = stamp_of(file);
    if (!stamp) return nullptr;
    {
        std::lock_guard lock(mutex);
        if (auto it = lists.find(dir.native()); it != lists.end() && it->second.stamp == *stamp) return it->second.names;
    }
    auto text = base::read_file(file);
    if (!text) return nullptr;
    auto names = std::make_shared<const Names>(listed(*text));
    std::lock_guard lock(mutex);
    lists.insert_or_assign(dir.native(), Read{*stamp, names});
    return names;
}

// What the folder keeps beside its zones, and its copies of them.
constexpr std::string_view NOT_ZONES[] = {"localtime", "posixrules", "leapseconds", FACTORY};
constexpr std::string_view COPIES[] = {"posix", "right"};

bool beside_the_zones(std::string_view name) {
    if (std::ranges::find(NOT_ZONES, name) != std::end(NOT_ZONES)) return true;
    return std::ranges::any_of(COPIES, [&](std::string_view tree) {
        return name.starts_with(tree) && (name.size() == tree.size() || name[tree.size()] == '/');
    });
}

}  // namespace

bool is_zone(const std::filesystem::path& dir, std::string_view name) {
    if (const auto names = list_of(dir)) return names->contains(name);
    std::error_code ec;
    return !beside_the_zones(name) && std::filesystem::is_regular_file(dir / name, ec);
}

}  // namespace engine::zones
