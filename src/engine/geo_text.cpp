// The text of a plain GET, as the proxy providers' rotation links answer it.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "desktop/runtime.hpp"
#include "engine/geo.hpp"
#include "net/http.hpp"

namespace engine::geo {
namespace {

constexpr std::size_t EXCERPT_CHARS = 200;

// The trimmed first characters of a body of any length, built as the body
// streams in: leading white space is skipped, at most EXCERPT_CHARS characters
// are kept, and only whether anything but white space follows is remembered.
// A multi-byte character split between two chunks is put together again.
class Excerpt {
public:
    void feed(std::string_view chunk) {
        pending_.append(chunk);
        std::string_view rest = pending_;
        while (!rest.empty()) {
            auto n = sequence_length(rest);
            if (n == 0) break;  // an incomplete sequence at the end: wait for the next chunk
            take(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        pending_ = std::string(rest);
    }

    std::string finish() {
        // What is left cannot be completed any more: each byte becomes U+FFFD.
        for (char c : pending_) take(std::string_view(&c, 1));
        pending_.clear();
        return more_after_ ? kept_ : std::string(base::trim(kept_));
    }

private:
    // Bytes of the next character: a whole valid sequence, 1 for an invalid
    // byte, 0 when the text ends inside a sequence that may still be valid.
    static std::size_t sequence_length(std::string_view s) {
        auto lead = static_cast<unsigned char>(s[0]);
        std::size_t n = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 1;
        if (n == 1) return 1;
        if (s.size() < n) {
            for (std::size_t i = 1; i < s.size(); ++i)
                if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 1;
            return 0;
        }
        return n;
    }

    // One candidate sequence: its character, or a U+FFFD for each byte that is not one.
    void take(std::string_view bytes) {
        auto text = base::to_utf8_lossy(bytes);
        for (std::string_view c = text; !c.empty();) {
            auto lead = static_cast<unsigned char>(c[0]);
            std::size_t n = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
            add(c.substr(0, n));
            c.remove_prefix(n);
        }
    }

    void add(std::string_view character) {
        bool space = base::trim(character).empty();
        if (chars_ == 0 && space) return;
        if (chars_ < EXCERPT_CHARS) {
            kept_.append(character);
            ++chars_;
        } else if (!space) {
            more_after_ = true;
        }
    }

    std::string pending_;
    std::string kept_;
    std::size_t chars_ = 0;
    bool more_after_ = false;
};

}  // namespace

desktop::Task<Result<std::string>> http_get_text(std::string url, std::chrono::milliseconds limit) {
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        co_return fail("rotate URL must start with http:// or https://");
    // The callbacks run on the blocking pool while this task waits; they share the state with it.
    struct Progress {
        std::optional<long> status;
        Excerpt excerpt;
    };
    auto progress = std::make_shared<Progress>();
    net::Request request;
    request.url = std::move(url);
    request.timeout = limit;
    request.user_agent = std::string(USER_AGENT);
    request.on_head = [progress](const net::Head& head) {
        progress->status = head.status;
        return true;
    };
    request.on_chunk = [progress](std::string_view chunk) {
        progress->excerpt.feed(chunk);
        return true;
    };
    auto pending = net::perform_async(std::move(request));
    auto answer = co_await std::move(pending);
    // A failure after the head arrived only costs the body.
    if (!answer && !progress->status) co_return fail(base::context_error("rotate request failed", answer.error()));
    auto status = answer ? answer->status() : *progress->status;
    auto text = answer ? progress->excerpt.finish() : std::string();
    if (status >= 200 && status <= 299) co_return text;
    co_return fail(fmt::format("rotate endpoint returned {}: {}", net::status_text(status), text));
}

}  // namespace engine::geo
