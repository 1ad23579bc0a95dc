#include "supervisor/saved_files.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"

namespace supervisor {

base::json::Tree read_json_array(const std::filesystem::path& path) {
    const base::json::Tree empty(base::json::Json::array());
    std::ifstream in(path, std::ios::binary);
    if (!in) return empty;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !base::is_valid_utf8(text)) return empty;
    // The parser would skip a byte-order mark; it is not white space, so the file is not an array.
    if (text.starts_with("\xEF\xBB\xBF")) return empty;
    // Through the strict reader: a file nested too deep reads as empty instead of exhausting the stack.
    auto doc = base::json::parse(text);
    if (!doc || !doc->value.is_array()) return empty;
    return base::json::Tree(std::move(doc->value));
}

}  // namespace supervisor
