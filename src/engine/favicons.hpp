#pragma once

// Page icons for the shared bookmarks, written into the engine's "Favicons"
// database before a launch so that the bar shows them from the first start.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace desktop {
class AppHandle;
}

namespace engine::favicons {

using Rgb = std::array<std::uint8_t, 3>;

// One bookmark page to give an icon.
struct IconItem {
    std::string page_url;
    char letter = '#';                // fallback letter: 'A'-'Z', '0'-'9' or '#'
    Rgb color{};                      // fallback circle colour
    std::optional<std::string> icon;  // PNG file name in the favicon resource folder

    bool operator==(const IconItem&) const = default;
};

// Gives every listed page without an icon one in <default_dir>/Favicons: its shipped
// PNG when usable, else letter icons at 32 and 16 pixels. Errors are Msg.
Result<void> seed(const std::filesystem::path& default_dir, const desktop::AppHandle& app,
                  const std::vector<IconItem>& items);

// The PNG bytes of a size x size letter icon: a smoothed circle of `color` with the letter in white.
std::vector<std::uint8_t> render_icon(std::uint32_t size, char letter, Rgb color);


// The engine's time unit: microseconds since 1601-01-01, from whole UNIX seconds.
std::int64_t engine_time(std::int64_t unix_seconds);
// The same for now; a clock before 1970 counts as 0 seconds.
std::int64_t engine_time_now();

// "scheme://host" gains the "/" the engine keys its page mappings by.
std::string normalize_page_url(std::string url);

}  // namespace engine::favicons
