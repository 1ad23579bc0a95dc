#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// Stable, machine-readable error category. Append-only: values keep their index and text.
enum class ErrorCode { Internal, NotFound, Db, Io, Json };

std::string_view error_code_text(ErrorCode code);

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
