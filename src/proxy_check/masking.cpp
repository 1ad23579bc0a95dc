/*
 * Masks a proxy's credentials in results and errors by sending each text through one small helper.
 * A result is changed field by field in the caller's copy, while an error is rebuilt through the
 * factory that matches its kind.
 */
#include "proxy_check/masking.hpp"

#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace proxy_check {
namespace {

std::string masked(std::string_view text, const base::Credentials& secret) {
    return base::without_secrets(text, std::span(&secret, 1));
}

}  // namespace

ProxyCheckResult without_secrets(ProxyCheckResult result, const base::Credentials& secret) {
    result.for_each_field([&secret](const char*, auto& field) {
        // The visitor also receives the success flag, so the type test must happen at compile
        // time. A text field of a type other than this one would pass through unmasked.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::optional<std::string>>)
            if (field) field = masked(*field, secret);
    });
    return result;
}

AppError without_secrets(const AppError& error, const base::Credentials& secret) {
    using enum AppError::Kind;
    const auto payload = masked(error.payload(), secret);
    switch (error.kind()) {
        case Msg: return AppError::msg(payload);
        case NotFound: return AppError::not_found(payload);
        case Db: return AppError::db(payload);
        case Io: return AppError::io(payload);
        case Json: return AppError::json(payload);
        case Other: {
            // Context entries are masked one by one, which keeps their number and order.
            OtherError other{masked(error.other_error().message, secret), {}};
            for (const auto& context : error.other_error().context) other.context.push_back(masked(context, secret));
            return AppError::other(std::move(other));
        }
    }
    return AppError::msg(payload);
}

}  // namespace proxy_check
