#include "graph/glyph_font.h"

#include <array>

namespace mevrak {

namespace {

// clang-format off
constexpr std::array<std::array<std::uint8_t, 16>, 256> glyphs = {{
#include "glyph_font_table.inc"
}};
// clang-format on

}  // namespace

std::span<const std::uint8_t, 16> glyphRows(unsigned char code) { return glyphs[code]; }

}  // namespace mevrak
