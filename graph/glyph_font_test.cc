/*
 * Pins the glyph table through glyphRows: chosen codes are compared row by row, then a sweep
 * checks that the other codes are not blank.
 */
#include "graph/glyph_font.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace mevrak {
namespace {

using Rows = std::array<std::uint8_t, 16>;

// Copies the glyph into an array because std::span has no equality operator, while std::array
// gives EXPECT_EQ one to compare with.
Rows rowsOf(unsigned char code) {
  Rows rows{};
  std::span<const std::uint8_t, 16> glyph = glyphRows(code);
  std::copy(glyph.begin(), glyph.end(), rows.begin());
  return rows;
}

TEST(GlyphFontTest, GlyphsOfTheCharacterSet) {
  struct Case {
    unsigned char code;
    Rows rows;
  };
  const Case cases[] = {
      {'A', {0, 0, 0, 0, 0x18, 0x24, 0x24, 0x42, 0x42, 0x7E, 0x42, 0x42, 0x42, 0x42, 0, 0}},
      {' ', {}},
      {0, {}},    // shown as a blank
      {255, {}},  // the no-break space
      {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {196, {0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},  // the box-drawing line
      // Control codes have their pictures: the faces of 1 and 2.
      {1, {0, 0, 0, 0, 0x3C, 0x42, 0x81, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C, 0, 0, 0}},
      {2, {0, 0, 0, 0, 0x3C, 0x7E, 0xFF, 0xDB, 0xFF, 0xDB, 0xE7, 0x7E, 0x3C, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(rowsOf(c.code), c.rows) << "code " << int(c.code);
}

TEST(GlyphFontTest, EveryPictureHasInk) {
  // Codes 0 and 255 lie outside the loop and the space is skipped, since the test above expects
  // those three to be blank. One nonzero row among the sixteen is enough to pass.
  for (int code = 1; code < 255; ++code) {
    if (code == ' ') continue;
    Rows rows = rowsOf(static_cast<unsigned char>(code));
    bool ink = false;
    for (std::uint8_t row : rows) ink = ink || row != 0;
    EXPECT_TRUE(ink) << "code " << code;
  }
}

}  // namespace
}  // namespace mevrak
