/*
 * Builds the core's errors and turns them into text and codes. The factories reduce a system error
 * or a chain of contexts to a kind and a payload. Display text and code are then worked out from
 * those on each call, not stored.
 */
#include "base/error.hpp"

#include <cstring>


std::string_view error_code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::Internal: return "internal";
        case ErrorCode::NotFound: return "not_found";
        case ErrorCode::Db: return "db";
        case ErrorCode::Io: return "io";
        case ErrorCode::Json: return "json";
    }
    return "internal";
}


bool operator==(const OtherError& a, const OtherError& b) { return a.message == b.message && a.context == b.context; }

AppError AppError::other(OtherError error) {
    // The payload is copied before the move below empties `error`. With message "refused" and
    // context {"connect", "start"} it is "connect"; without context, "refused".
    AppError e(Kind::Other, error.context.empty() ? error.message : error.context.front());
    e.other_ = std::move(error);
    return e;
}

AppError AppError::io(const std::error_code& ec) {
    // On Linux, error 2 gives "No such file or directory (os error 2)", and text() puts "io: "
    // before it.
    return io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

AppError AppError::io_errno(int err) { return io(std::error_code(err, std::generic_category())); }

std::string AppError::text() const {
    switch (kind_) {
        case Kind::Msg:
        case Kind::NotFound:
        case Kind::Other: return payload_;
        case Kind::Db: return "db: " + payload_;
        case Kind::Io: return "io: " + payload_;
        case Kind::Json: return "json: " + payload_;
    }
    return payload_;
}

ErrorCode AppError::code() const {
    switch (kind_) {
        case Kind::NotFound: return ErrorCode::NotFound;
        case Kind::Db: return ErrorCode::Db;
        case Kind::Io: return ErrorCode::Io;
        case Kind::Json: return ErrorCode::Json;
        case Kind::Msg:
        // These two share a code; kind() still tells them apart.
        case Kind::Other: return ErrorCode::Internal;
    }
    return ErrorCode::Internal;
}
