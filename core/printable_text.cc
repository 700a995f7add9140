#include "core/printable_text.h"

#include <cstddef>
#include <cstdint>

namespace mevrak {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F); }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The length of the valid UTF-8 sequence of more than one byte at the start of `text`, and its code point; 0
/// when there is none (a lone or stray byte, an overlong form, a surrogate, a code point past U+10FFFF, a
/// sequence cut short).
std::size_t multiByteSequence(std::string_view text, std::uint32_t& codePoint) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t at = 1; at < length; ++at) {
    auto next = static_cast<unsigned char>(text[at]);
    if (!isContinuation(next)) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string printableText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    auto byte = static_cast<unsigned char>(text[0]);
    std::uint32_t codePoint = byte;
    std::size_t length = byte < 0x80 ? 1 : multiByteSequence(text, codePoint);
    if (length == 0) {
      length = 1;  // not UTF-8: the byte alone is shown as '?'
      shown += '?';
    } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
      shown += '?';
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

std::string printableCodePageText(std::string_view text) {
  std::string shown(text);
  for (char& byte : shown) {
    if (isControl(static_cast<unsigned char>(byte))) byte = '?';
  }
  return shown;
}

}  // namespace mevrak
