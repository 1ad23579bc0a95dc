#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

template <class T = void>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(std::string message) { return std::unexpected(AppError::msg(std::move(message))); }
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// TRY(expr): the value of a Result, or return its error to the caller.
// CO_TRY is the same for coroutines.
#define TRY(expr)                                                             \
    ({                                                                        \
        auto&& try_result_ = (expr);                                          \
        if (!try_result_) return ::std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                       \
    })

#define CO_TRY(expr)                                                          \
    ({                                                                        \
        auto&& try_result_ = (expr);                                          \
        if (!try_result_) co_return ::std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                                       \
    })

namespace base {

// Which text of the cause follows the context: its display text ("db: locked"),
// or the bare message a library gave ("locked").
enum class Cause { Text, Message };

// The error as a message "<what>: <cause>"; a success passes through.
inline AppError context_error(std::string_view what, const AppError& cause, Cause form = Cause::Text) {
    return AppError::msg(std::string(what) + ": " + (form == Cause::Text ? cause.text() : cause.payload()));
}

template <class T>
Result<T> with_context(Result<T> result, std::string_view what, Cause form = Cause::Text) {
    if (result) return result;
    return std::unexpected(context_error(what, result.error(), form));
}

}  // namespace base
