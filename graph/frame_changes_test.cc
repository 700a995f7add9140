/*
 * Checks changedAreas with hand-worked shapes, random changes and a frame of the wrong size. The
 * first two tests pass the result to a cover check that knows nothing of how runs are joined; the
 * hand-worked cases also fix the exact rectangles and their order.
 */
#include "graph/frame_changes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "graph/graphics_screen.h"

namespace mevrak {
namespace {

constexpr int kWidth = GraphicsScreen::width;
constexpr int kHeight = GraphicsScreen::height;

std::vector<std::uint8_t> blankFrame() { return std::vector<std::uint8_t>(kWidth * kHeight, 0); }

/// Checks that every changed pixel lies in exactly one area and every tile of an area holds a changed pixel.
void expectExactCover(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                      const std::vector<FrameArea>& areas) {
  // Counts how many areas hold each pixel. The bounds are asserted before the counting so that no
  // index leaves the vector.
  std::vector<int> covered(kWidth * kHeight, 0);
  for (const FrameArea& area : areas) {
    ASSERT_GE(area.x, 0);
    ASSERT_GE(area.y, 0);
    ASSERT_LE(area.x + area.width, kWidth);
    ASSERT_LE(area.y + area.height, kHeight);
    for (int ty = area.y; ty < area.y + area.height; ty += kChangeTile) {
      for (int tx = area.x; tx < area.x + area.width; tx += kChangeTile) {
        bool tileChanged = false;
        for (int y = ty; y < ty + kChangeTile; ++y) {
          for (int x = tx; x < tx + kChangeTile; ++x) {
            ++covered[y * kWidth + x];
            tileChanged = tileChanged || before[y * kWidth + x] != after[y * kWidth + x];
          }
        }
        EXPECT_TRUE(tileChanged) << "tile " << tx << "," << ty << " is in an area but did not change";
      }
    }
  }
  // Areas consist of whole tiles, so an unchanged pixel may be covered once, while a changed one
  // must be.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    if (before[i] != after[i]) {
      ASSERT_EQ(covered[i], 1) << "changed pixel " << i % kWidth << "," << i / kWidth;
    } else {
      ASSERT_LE(covered[i], 1) << "pixel " << i % kWidth << "," << i / kWidth << " in two areas";
    }
  }
}

TEST(FrameChangesTest, AreasFollowWhatChanged) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> pixels;
    std::vector<FrameArea> areas;
  };
  std::vector<std::pair<int, int>> column;
  for (int y = 100; y <= 300; ++y) column.emplace_back(301, y);
  std::vector<std::pair<int, int>> row;
  for (int x = 1; x <= 539; ++x) row.emplace_back(x, 205);
  std::vector<std::pair<int, int>> crossing = column;
  crossing.insert(crossing.end(), row.begin(), row.end());
  // Rows 100 to 300 fall in tile rows 12 to 37, hence top 96 and height 304 - 96 = 208. Where the
  // line crosses, tile row 25 becomes one run 544 wide that cannot join the column's 8, so the
  // column splits into 104 pixel rows above and 96 below.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one pixel", {{9, 17}}, {{8, 16, 8, 8}}},
      {"the last pixel", {{639, 479}}, {{632, 472, 8, 8}}},
      {"two pixels apart on a row of tiles", {{0, 0}, {100, 3}}, {{0, 0, 8, 8}, {96, 0, 8, 8}}},
      {"a new column of the plot", column, {{296, 96, 8, 208}}},
      {"a line across the plot", row, {{0, 200, 544, 8}}},
      {"a column crossing a line", crossing, {{296, 96, 8, 104}, {0, 200, 544, 8}, {296, 208, 8, 96}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> before = blankFrame();
    std::vector<std::uint8_t> after = before;
    for (auto [x, y] : c.pixels) after[y * kWidth + x] = 15;
    std::vector<FrameArea> areas = changedAreas(before, after);
    EXPECT_EQ(areas, c.areas);
    expectExactCover(before, after, areas);
  }
}

TEST(FrameChangesTest, ScatteredChangesAreCoveredExactly) {
  std::mt19937 random(7);
  for (int changes : {1, 40, 3000, 200000}) {
    SCOPED_TRACE(changes);
    std::vector<std::uint8_t> before = blankFrame();
    for (std::uint8_t& pixel : before) pixel = static_cast<std::uint8_t>(random() % 16);
    std::vector<std::uint8_t> after = before;
    for (int k = 0; k < changes; ++k) {
      std::size_t at = random() % after.size();
      // The step is 1 to 15 modulo 16, so each write changes the value. A pixel picked twice can
      // still return to its old colour, as 3 + 5 + 11 gives 3 again, so the check has to compare
      // the frames, not the picked positions.
      after[at] = static_cast<std::uint8_t>((after[at] + 1 + random() % 15) % 16);
    }
    expectExactCover(before, after, changedAreas(before, after));
  }
}

TEST(FrameChangesTest, AFrameOfAnotherSizeChangesAsAWhole) {
  std::vector<std::uint8_t> none;
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(changedAreas(none, blankFrame()), (std::vector<FrameArea>{{0, 0, kWidth, kHeight}}));
}

}  // namespace
}  // namespace mevrak
