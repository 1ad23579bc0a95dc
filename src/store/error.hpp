#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace catalogue {
class TypeCollection;
struct TypeExpr;
}  // namespace catalogue

// Stable, machine-readable error category. Append-only: values keep their index and text.
enum class ErrorCode { Internal, NotFound, Db, Io, Json };

std::string_view error_code_text(ErrorCode code);

namespace error_code {
catalogue::TypeExpr type_reference(catalogue::TypeCollection& types);
}

// A general error: a message with the context messages wrapped around it, outermost first.
struct OtherError {
    std::string message;
    std::vector<std::string> context;
};

// The failure of every fallible operation of the core.
class AppError {
public:
    enum class Kind { Msg, NotFound, Db, Io, Json, Other };

    static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }
    static AppError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static AppError db(std::string cause) { return {Kind::Db, std::move(cause)}; }
    static AppError io(std::string cause) { return {Kind::Io, std::move(cause)}; }
    static AppError json(std::string cause) { return {Kind::Json, std::move(cause)}; }
    static AppError other(OtherError error);

    // Io from an operating-system error: the system's message and the error number.
    static AppError io(const std::error_code& ec);
    static AppError io_errno(int err);
    static AppError json(const nlohmann::json::exception& e) { return json(std::string(e.what())); }

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    const OtherError& other_error() const { return other_; }

    // The display text: as written in logs and as the message of an ApiError.
    std::string text() const;
    ErrorCode code() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
    OtherError other_;
};

bool operator==(const OtherError& a, const OtherError& b);

// How a failure reaches the user interface: {"code", "message"}.
struct ApiError {
    ErrorCode code;
    std::string message;

    static ApiError from(const AppError& error) { return {error.code(), error.text()}; }
    nlohmann::ordered_json to_json() const;
};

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

namespace catalogue {
struct StructShape;
}

// ApiError is described in place wherever a command can fail, not registered by name.
catalogue::StructShape api_error_description(catalogue::TypeCollection& types);
