// Build tool: glyph_table UNIFONT_HEX OUTPUT
//
// Writes the 8 by 16 glyphs of the 256 characters of code page 437 as the rows of a C++ array initialiser,
// taken from a Unifont .hex file ("XXXX:" and 32 hex digits a glyph). Each byte's Unicode character is the
// one the terminal shows for it, so the graphics screen and the terminal draw the same pictures.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/terminal/cp437.h"

namespace {

using Rows = std::array<std::uint8_t, 16>;

/// The code point of a UTF-8 text that holds one character.
char32_t codePointOf(std::string_view utf8) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  if (byte(0) < 0x80) return byte(0);
  int length = byte(0) >= 0xF0 ? 4 : byte(0) >= 0xE0 ? 3 : 2;
  char32_t point = byte(0) & (0x7F >> length);
  for (int i = 1; i < length; ++i) point = (point << 6) | (byte(i) & 0x3F);
  return point;
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

/// The 16 rows of a glyph's hex digits. A glyph 16 pixels wide (64 digits) is squeezed to 8 by joining each
/// pair of neighbouring columns, so its strokes stay; none of the 256 is that wide in the Unifont of today.
bool glyphFromHex(const std::string& digits, Rows& rows) {
  for (char digit : digits) {
    if (hexValue(digit) < 0) return false;
  }
  if (digits.size() == 32) {
    for (int row = 0; row < 16; ++row)
      rows[row] = hexValue(digits[2 * row]) << 4 | hexValue(digits[2 * row + 1]);
    return true;
  }
  if (digits.size() == 64) {
    for (int row = 0; row < 16; ++row) {
      unsigned wide = 0;
      for (int i = 0; i < 4; ++i) wide = wide << 4 | hexValue(digits[4 * row + i]);
      unsigned narrow = 0;
      for (int column = 0; column < 8; ++column) {
        if (wide >> (14 - 2 * column) & 3) narrow |= 0x80u >> column;
      }
      rows[row] = static_cast<std::uint8_t>(narrow);
    }
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: glyph_table UNIFONT_HEX OUTPUT\n");
    return 2;
  }
  std::map<char32_t, std::string> wanted;
  for (int code = 0; code < 256; ++code)
    wanted[codePointOf(mevrak::cp437Glyph(static_cast<unsigned char>(code)))];

  std::ifstream font(argv[1]);
  if (!font) {
    std::fprintf(stderr, "glyph_table: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string line;
  while (std::getline(font, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 6) continue;
    char32_t point = 0;
    bool isHex = true;
    for (std::size_t i = 0; i < colon; ++i) {
      isHex = isHex && hexValue(line[i]) >= 0;
      point = point << 4 | static_cast<char32_t>(hexValue(line[i]) & 0xF);
    }
    if (!isHex) continue;
    auto entry = wanted.find(point);
    if (entry != wanted.end()) entry->second = line.substr(colon + 1);
  }

  std::ostringstream table;
  for (int code = 0; code < 256; ++code) {
    char32_t point = codePointOf(mevrak::cp437Glyph(static_cast<unsigned char>(code)));
    std::string digits = wanted[point];
    while (!digits.empty() && (digits.back() == '\r' || digits.back() == ' ')) digits.pop_back();
    Rows rows{};
    if (!glyphFromHex(digits, rows)) {
      std::fprintf(stderr, "glyph_table: %s has no usable glyph for U+%04X (byte %d)\n", argv[1],
                   static_cast<unsigned>(point), code);
      return 1;
    }
    table << "{";
    for (int row = 0; row < 16; ++row) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X%s", rows[row], row < 15 ? "," : "");
      table << text;
    }
    table << "},  // " << code << "\n";
  }

  std::ofstream out(argv[2], std::ios::binary);
  out << table.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "glyph_table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
