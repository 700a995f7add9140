/*
 * Checks the glyph lookup at sampled codes from 0 to 255, then that no glyph serves two codes.
 */
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace mevrak {
namespace {

TEST(Cp437Test, GlyphsOfTheCharacterSet) {
  EXPECT_EQ(cp437Glyph(0), " ");
  EXPECT_EQ(cp437Glyph(1), "☺");
  EXPECT_EQ(cp437Glyph(13), "♪");
  EXPECT_EQ(cp437Glyph(31), "▼");
  EXPECT_EQ(cp437Glyph('A'), "A");
  EXPECT_EQ(cp437Glyph(127), "⌂");
  EXPECT_EQ(cp437Glyph(128), "Ç");
  EXPECT_EQ(cp437Glyph(176), "░");
  EXPECT_EQ(cp437Glyph(201), "╔");
  EXPECT_EQ(cp437Glyph(219), "█");
  EXPECT_EQ(cp437Glyph(224), "α");
  EXPECT_EQ(cp437Glyph(254), "■");
  EXPECT_EQ(cp437Glyph(255), "\u00a0");
  std::set<std::string_view> distinct;
  // Starts at 1 because code 0 is a blank like the space at 32; the 255 codes left must give 255
  // different strings.
  for (int code = 1; code < 256; ++code) distinct.insert(cp437Glyph(static_cast<unsigned char>(code)));
  EXPECT_EQ(distinct.size(), 255u);
}

}  // namespace
}  // namespace mevrak
