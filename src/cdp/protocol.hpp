#pragma once

// What the DevTools client and the target injector share: message text,
// limits, and the error that wraps a client failure.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace cdp {

using Clock = std::chrono::steady_clock;

// One command frame: {"id","method","params"} and, for a target's session, "sessionId".
std::string command_message(std::uint64_t id, std::string_view method, const nlohmann::json& params,
                            std::optional<std::string_view> session = std::nullopt);

// The message as a tree, through the strict reader (its depth bound); none
// for text it refuses, with the reason in `why` when given.
std::optional<base::json::Tree> read_message(std::string_view text, std::string* why = nullptr);

// The top-level "id" of a message the strict reader refused (too deep, broken
// further on), read without building it: the first one, when it comes before the break and is unsigned.
std::optional<std::uint64_t> message_id(std::string_view text);

// A limit as a clock duration: negative counts as zero, and settings far beyond
// any real wait are cut to a century instead of overflowing the clock.
template <class Rep, class Period>
Clock::duration clamp_limit(std::chrono::duration<Rep, Period> limit) {
    constexpr auto cap = std::chrono::hours(24 * 365 * 100);
    if (limit <= std::chrono::duration<Rep, Period>::zero()) return Clock::duration::zero();
    if (limit >= cap) return cap;
    return std::chrono::duration_cast<Clock::duration>(limit);
}

// `what` shown to the user, with the client's error kept as its cause.
AppError with_cause(std::string what, const AppError& cause);

}  // namespace cdp
