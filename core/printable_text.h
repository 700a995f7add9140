#pragma once

#include <string>
#include <string_view>

namespace mevrak {

/// `text` as a message may show it: a valid UTF-8 sequence stays as it is (a path with "Ä"), and every
/// control character becomes '?': the bytes below 0x20 and 0x7F, the code points U+0080 to U+009F (which a
/// terminal may take as 8-bit control codes), and each byte that is not part of valid UTF-8 (raw 0x9B is such
/// a control code too). Every text from outside (the instrument's replies, paths, environment values) passes
/// through here before it is shown or stored, so none of it can drive the user's terminal.
std::string printableText(std::string_view text);

/// `text` as the panel of the graph shows it, one glyph of the PC character set a byte: only the bytes below
/// 0x20, 0x7F and 0x80 to 0x9F become '?'.
std::string printableCodePageText(std::string_view text);

}  // namespace mevrak
