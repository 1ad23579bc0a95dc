#pragma once

// The 8 x 8 bitmap font of the letter icons: eight bytes per glyph, one per
// pixel row from the top, bit 0 the leftmost pixel.

#include <array>
#include <cstdint>

namespace engine::favicons::glyphs {

using Glyph = std::array<std::uint8_t, 8>;

// The glyph of an uppercase letter, a digit or "#"; nothing for any other character.
const Glyph* find(char letter);

}  // namespace engine::favicons::glyphs
