#include "supervisor/saved_files.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"

namespace supervisor {

std::vector<nlohmann::json> read_json_array(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !base::is_valid_utf8(text)) return {};
    // The parser would skip a byte-order mark; it is not white space, so the file is not an array.
    if (text.starts_with("\xEF\xBB\xBF")) return {};
    // Through the strict reader: a file nested too deep reads as empty instead of exhausting the stack.
    auto doc = base::json::parse(text);
    if (!doc || !doc->value.is_array()) return {};
    std::vector<nlohmann::json> items;
    items.reserve(doc->value.size());
    for (auto& item : doc->value) items.push_back(std::move(item));
    return items;
}

}  // namespace supervisor
