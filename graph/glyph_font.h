#pragma once

#include <cstdint>
#include <span>

namespace mevrak {

/// The 8 by 16 glyph of a byte of the PC character set (code page 437, the control-code pictures included):
/// 16 pixel rows from the top, the leftmost pixel in the high bit. The table is made from the Unifont at
/// build time, so nothing is read at run time.
std::span<const std::uint8_t, 16> glyphRows(unsigned char code);

}  // namespace mevrak
