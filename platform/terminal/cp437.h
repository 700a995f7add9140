#pragma once

#include <string_view>

namespace mevrak {

/// The glyph of a byte in the PC character set (code page 437) as UTF-8: the control codes have their
/// pictures (1 is a smiling face, 13 a note), 0 is a blank, 127 a house, 255 a no-break space.
std::string_view cp437Glyph(unsigned char code);

}  // namespace mevrak
