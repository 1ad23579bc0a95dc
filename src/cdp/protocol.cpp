#include "cdp/protocol.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/json_scan.hpp"

namespace cdp {

std::optional<base::json::Tree> read_message(std::string_view text, std::string* why) {
    auto doc = base::json::parse(text);
    if (!doc) {
        if (why) *why = doc.error().payload();
        return std::nullopt;
    }
    return base::json::Tree(std::move(doc->value));
}

std::optional<std::uint64_t> message_id(std::string_view text) {
    base::json::RootMember id[] = {{"id"}};
    base::json::scan_root(text, id);
    if (!id[0].value || !id[0].value->is_number_unsigned()) return std::nullopt;
    return id[0].value->get<std::uint64_t>();
}

std::string command_message(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                            std::optional<std::string_view> session) {
    nlohmann::json message = nlohmann::json::object();
    message["id"] = id;
    message["method"] = std::string(method);
    message["params"] = params;
    if (session) message["sessionId"] = std::string(*session);
    return base::json::dump(message);
}

AppError with_cause(std::string what, const AppError& cause) {
    return AppError::other(OtherError{cause.text(), {std::move(what)}});
}

}  // namespace cdp
