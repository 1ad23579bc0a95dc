#include "cdp/protocol.hpp"

#include <utility>

namespace cdp {

std::string compact(const nlohmann::json& value) {
    // Texts from outside (an exit IP, a saved cookie) may hold invalid UTF-8: replaced, never thrown.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_message(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                            std::optional<std::string_view> session) {
    nlohmann::json message = nlohmann::json::object();
    message["id"] = id;
    message["method"] = std::string(method);
    message["params"] = params;
    if (session) message["sessionId"] = std::string(*session);
    return compact(message);
}

AppError with_cause(std::string what, const AppError& cause) {
    return AppError::other(OtherError{cause.text(), {std::move(what)}});
}

}  // namespace cdp
