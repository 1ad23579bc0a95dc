#include "cdp/saved_files.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "base/text.hpp"

namespace cdp {

std::vector<nlohmann::json> read_json_array(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !base::is_valid_utf8(text)) return {};
    // The parser would skip a byte-order mark; it is not white space, so the file is not an array.
    if (text.starts_with("\xEF\xBB\xBF")) return {};
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_array()) return {};
    return doc.get<std::vector<nlohmann::json>>();
}

}  // namespace cdp
