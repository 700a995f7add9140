/*
 * Replaces control bytes one for one in a copy, so the result is always as long as the input.
 */
#include "core/printable_text.h"

namespace mevrak {

namespace {

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F); }

}  // namespace

std::string printableText(std::string_view text) {
  std::string shown(text);
  for (char& byte : shown) {
    if (isControl(static_cast<unsigned char>(byte))) byte = '?';
  }
  return shown;
}

}  // namespace mevrak
