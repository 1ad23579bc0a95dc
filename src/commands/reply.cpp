#include "commands/reply.hpp"

#include "base/text.hpp"
#include "catalogue/api_error.hpp"

namespace commands::reply {

namespace {
constexpr auto REPLACE = nlohmann::json::error_handler_t::replace;
}

void append_string(std::string& out, std::string_view text) {
    std::string repaired;
    if (!base::is_valid_utf8(text)) {
        repaired = base::to_utf8_lossy(text);
        text = repaired;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xf];
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
}

void append_json(std::string& out, const nlohmann::ordered_json& value) { out += value.dump(-1, ' ', false, REPLACE); }

void append_json(std::string& out, const nlohmann::json& value) { out += value.dump(-1, ' ', false, REPLACE); }

std::string api_error(const AppError& error) {
    return catalogue::ApiError::from(error).to_json().dump(-1, ' ', false, REPLACE);
}

}  // namespace commands::reply
