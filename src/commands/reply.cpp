#include "commands/reply.hpp"

#include "catalogue/api_error.hpp"

namespace commands::reply {

namespace {
constexpr auto REPLACE = nlohmann::json::error_handler_t::replace;
}

void append_string(std::string& out, std::string_view text) {
    // The serializer escapes exactly as JSON needs; a string node costs one copy of the text.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, REPLACE);
}

void append_json(std::string& out, const nlohmann::ordered_json& value) { out += value.dump(-1, ' ', false, REPLACE); }

void append_json(std::string& out, const nlohmann::json& value) { out += value.dump(-1, ' ', false, REPLACE); }

std::string api_error(const AppError& error) {
    return ApiError::from(error).to_json().dump(-1, ' ', false, REPLACE);
}

}  // namespace commands::reply
