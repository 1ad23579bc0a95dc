#include "cdp/protocol.hpp"

#include <utility>

#include "base/json.hpp"

namespace cdp {
namespace {

// Follows the depth and takes the root object's "id"; nothing is built.
class IdScan : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::uint64_t> id;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ == 1 && at_id_ && !id) id = v;
        return value();
    }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        // Only an object is a message: an array at the root holds no id.
        if (depth_ == 0) return false;
        return open();
    }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) at_id_ = k == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool value() {
        if (depth_ == 1) at_id_ = false;
        return true;
    }
    bool open() {
        if (depth_ == 1) at_id_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    bool at_id_ = false;
};

}  // namespace

std::optional<base::json::Tree> read_message(std::string_view text, std::string* why) {
    auto doc = base::json::parse(text);
    if (!doc) {
        if (why) *why = doc.error().payload();
        return std::nullopt;
    }
    return base::json::Tree(std::move(doc->value));
}

std::optional<std::uint64_t> message_id(std::string_view text) {
    IdScan scan;
    try {
        (void)nlohmann::json::sax_parse(text, &scan);
    } catch (const nlohmann::json::exception&) {
    }
    return scan.id;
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
