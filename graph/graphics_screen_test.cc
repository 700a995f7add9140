/*
 * Checks the drawing rules of `GraphicsScreen` by drawing and then comparing the set pixels, the
 * current point or the raised error with values worked out by hand or by an independent formula.
 * Most checks go through `litPixels`, whose result is ordered by column and then by row, so
 * expected lists must be in that order too. Expected lines often come from `lineOf`, which draws
 * on a separate full-size screen and so leaves the fixture's own screen alone. Tests that involve
 * colour 0 fill the background with another colour first, because `litPixels` can't tell a pixel
 * drawn in colour 0 from an untouched one.
 */
#include "graph/graphics_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "graph/glyph_font.h"

namespace mevrak {
namespace {

using Pixels = std::vector<ScreenPixel>;

/// Every pixel that is not colour 0, column by column from the left, each column from the top.
Pixels litPixels(const GraphicsScreen& screen) {
  // The x loop must stay the outer one: the hand-written lists are compared element by element,
  // and swapping the loops would reorder every line that is not horizontal.
  Pixels lit;
  for (int x = 0; x < GraphicsScreen::width; ++x) {
    for (int y = 0; y < GraphicsScreen::height; ++y) {
      if (screen.pixel(x, y) != colour::black) lit.push_back({x, y});
    }
  }
  return lit;
}

// Gives the same pixel back only while the window is off and the viewport starts at (0, 0);
// elsewhere the viewport's origin would be added on top.
GraphPoint at(ScreenPixel pixel) { return {static_cast<float>(pixel.x), static_cast<float>(pixel.y)}; }

// Each test gets its own screen, already switched on, since the drawing operations raise 5 before
// that. State set by one test never reaches another.
class GraphicsScreenTest : public ::testing::Test {
 protected:
  GraphicsScreenTest() { screen.switchOn(); }

  /// A line in screen pixels (the viewport is the whole screen, the window off).
  Pixels lineOf(ScreenPixel start, ScreenPixel end, std::uint16_t style = solidStyle) {
    // A new screen per call keeps earlier drawing, and any viewport the test has set on `screen`,
    // out of the result; a test can therefore call this several times and compare the results
    // directly.
    GraphicsScreen fresh;
    fresh.switchOn();
    fresh.drawLine(at(start), at(end), colour::none, style);
    return litPixels(fresh);
  }

  GraphicsScreen screen;
};

// Viewport, window, pixels and current point are all changed first, so the second `switchOn` has
// something to reset in each of them.
TEST_F(GraphicsScreenTest, SwitchOnGivesABlankScreenAndItsStartState) {
  screen.setViewport({10, 10}, {100, 100}, 7, 15);
  screen.setWindow({0, 0}, {1, 1});
  screen.plotPoint({0.5f, 0.5f});
  screen.switchOn();
  EXPECT_TRUE(litPixels(screen).empty());
  EXPECT_EQ(screen.viewport(), (Viewport{0, 0, 639, 479}));
  EXPECT_FALSE(screen.windowOn());
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{320, 240}));
}

TEST_F(GraphicsScreenTest, LinePixelsMoveOnAQuarterPixelPastTheRow) {
  // Column k lies in row floor(k * 3 / 10 + 3/4). Column 4 gives 1.95, so row 1; column 5 gives
  // 2.25, so row 2; column 8 gives 3.15, so row 3.
  const Pixels shallow = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2},
                          {6, 2}, {7, 2}, {8, 3}, {9, 3}, {10, 3}};
  // Swapping x and y turns the shallow line into the steep one, and 3 - y mirrors it for the
  // falling one. Both keep the order of `litPixels`, because x never decreases along either list.
  Pixels steep;
  for (ScreenPixel pixel : shallow) steep.push_back({pixel.y, pixel.x});
  Pixels falling;
  for (ScreenPixel pixel : shallow) falling.push_back({pixel.x, 3 - pixel.y});

  EXPECT_EQ(lineOf({0, 0}, {10, 3}), shallow);
  EXPECT_EQ(lineOf({10, 3}, {0, 0}), shallow);
  EXPECT_EQ(lineOf({0, 0}, {3, 10}), steep);
  EXPECT_EQ(lineOf({3, 10}, {0, 0}), steep);
  EXPECT_EQ(lineOf({0, 3}, {10, 0}), falling);
  EXPECT_EQ(lineOf({10, 0}, {0, 3}), falling);
  EXPECT_EQ(lineOf({5, 5}, {5, 5}), (Pixels{{5, 5}}));
  EXPECT_EQ(lineOf({7, 4}, {7, 1}), (Pixels{{7, 1}, {7, 2}, {7, 3}, {7, 4}}));
}

TEST_F(GraphicsScreenTest, MinorCoordinateIsTheWholePartOfTheExactOnePlusThreeQuarters) {
  // Pixel k of a line lies at minor coordinate floor(k * minor / major + 3/4).
  const ScreenPixel ends[] = {{1, 0},  {7, 7},  {9, 8},     {8, 9},     {100, 1},  {1, 100},
                              {13, 4}, {4, 13}, {639, 479}, {479, 479}, {200, 50}, {3, 12}};
  for (ScreenPixel end : ends) {
    int major = std::max(end.x, end.y);
    int minor = std::min(end.x, end.y);
    Pixels expected;
    for (int k = 0; k <= major; ++k) {
      // The formula multiplied through by 4 * major, so numerator and denominator are whole
      // numbers and a quotient that is exactly whole is not rounded down by one. For the end (13,
      // 4), k = 4 gives 103 / 52, row 1, and k = 5 gives 119 / 52, row 2.
      int across = static_cast<int>(std::floor((4.0 * k * minor + 3.0 * major) / (4.0 * major)));
      // A diagonal such as (7, 7) counts as x-major; there floor(k + 3/4) is k, so either choice
      // would give the same pixels.
      expected.push_back(end.x >= end.y ? ScreenPixel{k, across} : ScreenPixel{across, k});
    }
    if (end.x < end.y) {
      std::sort(expected.begin(), expected.end(),
                [](ScreenPixel a, ScreenPixel b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    }
    EXPECT_EQ(lineOf({0, 0}, end), expected) << end.x << "," << end.y;
  }
}

TEST_F(GraphicsScreenTest, StyleRunsFromTheLeftEndAndRestartsEveryCall) {
  // 540 pixels with 0x00F0: pixels 8 to 11 of every 16.
  for (auto [start, end] : {std::pair{ScreenPixel{50, 100}, ScreenPixel{589, 100}},
                            std::pair{ScreenPixel{589, 100}, ScreenPixel{50, 100}}}) {
    Pixels expected;
    for (int i = 0; i < 540; ++i) {
      // The style is read from its highest bit: pixel 0 takes bit 15, so bits 7 to 4 of 0x00F0
      // cover pixels 8 to 11.
      if (i % 16 >= 8 && i % 16 <= 11) expected.push_back({50 + i, 100});
    }
    Pixels dashes = lineOf(start, end, 0x00F0);
    EXPECT_EQ(dashes, expected);
    // 540 pixels are 33 full periods and 12 more pixels. Those 12 still reach the places 8 to 11,
    // which makes a 34th dash ending on the last pixel, 50 + 539 = 589.
    ASSERT_EQ(dashes.size(), 34u * 4);
    EXPECT_EQ(dashes.front().x, 58);
    EXPECT_EQ(dashes.back().x, 589);
  }
  // The first pixel of the slanted example is the end at (0, 0), whichever way it is drawn.
  EXPECT_EQ(lineOf({10, 3}, {0, 0}, 0x8000), (Pixels{{0, 0}}));
  EXPECT_EQ(lineOf({40, 12}, {0, 0}, 0x8000), lineOf({0, 0}, {40, 12}, 0x8000));
  // The line has 41 pixels and 0x8000 sets the first of every 16: pixels 0, 16 and 32.
  EXPECT_EQ(lineOf({40, 12}, {0, 0}, 0x8000).size(), 3u);
  EXPECT_EQ(lineOf({2, 0}, {2, 20}, 0x8000), (Pixels{{2, 0}, {2, 16}}));
  EXPECT_EQ(lineOf({2, 20}, {2, 0}, 0x8000), (Pixels{{2, 0}, {2, 16}}));

  // The two lines share pixel (4, 10). It is lit only because the second call starts again at bit
  // 15; a style carried on from the first line would leave it dark.
  screen.drawLine({0, 10}, {4, 10}, colour::none, 0x8000);
  screen.lineTo({9, 10}, colour::none, 0x8000);
  EXPECT_EQ(litPixels(screen), (Pixels{{0, 10}, {4, 10}}));
}

TEST_F(GraphicsScreenTest, SolidHorizontalRunSetsThePixelsOfTheGeneralRule) {
  // Two complementary styles together draw every pixel the general rule gives.
  screen.setViewport({20, 20}, {300, 200}, colour::none, colour::none);
  GraphicsScreen general;
  general.switchOn();
  general.setViewport({20, 20}, {300, 200}, colour::none, colour::none);
  // Besides a plain run in both directions, these cover a run cut at both sides, a single pixel,
  // and the viewport's last row, 180, cut at the left.
  const std::pair<GraphPoint, GraphPoint> lines[] = {
      {{0, 0}, {280, 0}}, {{280, 5}, {0, 5}},      {{-50, 9}, {500, 9}},
      {{7, 12}, {7, 12}}, {{100, 180}, {-3, 180}},
  };
  for (auto [start, end] : lines) {
    screen.drawLine(start, end, 9, solidStyle);
    // 0xAAAA and 0x5555 have no bit in common and together make 0xFFFF, so the two passes fill
    // each other's gaps.
    general.drawLine(start, end, 9, 0xAAAA);
    general.drawLine(start, end, 9, 0x5555);
  }
  // Without this check the comparison below would also pass if neither screen had drawn anything.
  EXPECT_FALSE(litPixels(screen).empty());
  EXPECT_TRUE(std::equal(screen.pixels().begin(), screen.pixels().end(), general.pixels().begin()));
}

TEST_F(GraphicsScreenTest, LineColours) {
  const std::pair<int, int> cases[] = {{colour::none, 15}, {16, 15}, {1000, 15}, {7, 7}, {0, 0}, {15, 15}};
  for (auto [given, drawn] : cases) {
    // The fill in colour 3 wipes the line of the previous round and makes a line in colour 0
    // visible against its background.
    screen.setViewport({0, 0}, {639, 479}, 3, colour::none);
    screen.drawLine({4, 4}, {8, 4}, given, solidStyle);
    // A sloped line next to the horizontal one, so the colour rule is checked for both. At x = 6
    // it has reached row 7: floor(2 * 1 / 4 + 3/4) = 1 below row 6.
    screen.drawLine({4, 6}, {8, 7}, given, solidStyle);
    EXPECT_EQ(screen.pixel(6, 4), drawn) << given;
    EXPECT_EQ(screen.pixel(6, 7), drawn) << given;
    // One pixel past the end of the horizontal line, so still the fill colour.
    EXPECT_EQ(screen.pixel(9, 4), 3) << given;
  }
}

TEST_F(GraphicsScreenTest, WindowMapsWorldCornersOntoTheViewportCorners) {
  // The spans are 539 and 379 pixels, which gives 539 / 99 pixels a unit across and 37.9 down.
  // World y 4 is measured from the top value: (10 - 4) * 37.9 = 227.4.
  screen.setViewport({1, 1}, {540, 380}, colour::none, colour::none);
  screen.setWindow({1, 0}, {100, 10});
  const std::pair<GraphPoint, ScreenPixel> cases[] = {
      {{1, 10}, {1, 1}},
      {{100, 0}, {540, 380}},
      {{50, 4}, {268, 228}},  // 266.78 to 267 and 227.4 to 227, each plus 1
  };
  for (auto [point, pixel] : cases) {
    screen.plotPoint(point);
    EXPECT_EQ(screen.currentPoint(), pixel);
    EXPECT_EQ(screen.pixel(pixel.x, pixel.y), colour::white);
  }
  // Corners in either order, and the scale follows a new viewport.
  screen.setWindow({100, 10}, {1, 0});
  screen.setViewport({0, 0}, {99, 9}, colour::none, colour::none);
  // The spans are now 99 and 9, so the scales become 1 and 0.9, and the point lands at 99 * 1 and
  // 10 * 0.9. With the old x scale it would map to 539.
  screen.plotPoint({100, 0});
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{99, 9}));
}

TEST_F(GraphicsScreenTest, RefusedWindowLeavesPointsAsViewportPixels) {
  screen.setViewport({1, 1}, {540, 380}, colour::none, colour::none);
  screen.setWindow({1, 0}, {100, 10});
  EXPECT_EQ(errorOf([&] { screen.setWindow({1, 5}, {100, 5}); }), error::illegalFunctionCall);
  EXPECT_FALSE(screen.windowOn());
  // With the window off, (1, 0) is a pixel offset from the origin (1, 1), hence (2, 1). Through
  // the earlier window the same point would be the lower left corner, (1, 380).
  screen.plotPoint({1, 0});
  EXPECT_EQ(litPixels(screen), (Pixels{{2, 1}}));
  EXPECT_EQ(errorOf([&] { screen.setWindow({3, 0}, {3, 10}); }), error::illegalFunctionCall);
  EXPECT_FALSE(screen.windowOn());
}

TEST_F(GraphicsScreenTest, WindowOffRoundsHalvesToEvenFromTheViewportOrigin) {
  screen.setViewport({10, 20}, {300, 200}, colour::none, colour::none);
  // Rounding comes before the origin is added: -1.5 becomes -2 and then 18. The cut to 16 bits
  // applies to the rounded value and again to the sum: 32760 + 10 = 32770 becomes -32766.
  // 2147483520 is the largest float below 2^31, and its low 16 bits read as -128.
  const std::pair<GraphPoint, ScreenPixel> cases[] = {
      {{2.5f, 3.5f}, {12, 24}},
      {{0.5f, 1.5f}, {10, 22}},
      {{-0.5f, -1.5f}, {10, 18}},
      {{2.49f, 2.51f}, {12, 23}},
      {{-2.5f, 7.0f}, {8, 27}},
      {{65541, 7}, {15, 27}},                  // only the low 16 bits remain
      {{40000, 0}, {10 + 40000 - 65536, 20}},  // wraps to a negative coordinate
      {{-2147483648.0f, 0}, {10, 20}},         // the least 32-bit value still maps
      {{2147483520.0f, 0}, {10 - 128, 20}},
      {{32760, 0}, {32770 - 65536, 20}},  // the origin's sum is a 16-bit coordinate too
  };
  for (auto [point, pixel] : cases) {
    screen.plotPoint(point);
    // The current point is compared instead of a pixel, because several of these points lie
    // outside the viewport and set nothing.
    EXPECT_EQ(screen.currentPoint(), pixel) << point.x << "," << point.y;
  }
}

TEST_F(GraphicsScreenTest, PointBeyondThe32BitRangeFailsBeforeAnythingMoves) {
  screen.plotPoint({5, 5});
  // All of these run on the same screen, one after another, so each must leave the pixel and the
  // current point at (5, 5) for the next. 2147483648 is the first float past the range; NaN counts
  // as out of range as well.
  const std::function<void()> operations[] = {
      [&] {
        screen.plotPoint({2147483648.0f, 0});
      },
      [&] {
        screen.plotPoint({0, -3e9f});
      },
      [&] {
        screen.plotPoint({0, NAN});
      },
      [&] {
        screen.lineTo({3e9f, 0}, colour::none, solidStyle);
      },
      [&] {
        screen.drawLine({3e9f, 0}, {10, 10}, colour::none, solidStyle);
      },
      [&] {
        // The start is valid and only the end fails, so both ends have to be mapped before the
        // current point moves or a pixel is set.
        screen.drawLine({10, 10}, {0, 3e9f}, colour::none, solidStyle);
      },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(errorOf(operation), error::overflow);
    EXPECT_EQ(screen.currentPoint(), (ScreenPixel{5, 5}));
    EXPECT_EQ(litPixels(screen), (Pixels{{5, 5}}));
  }
  // Through a window a huge scale overflows the same way.
  screen.setWindow({0, 0}, {1e-30f, 1});
  // The x scale is 639 / 1e-30, about 6.4e32 pixels a unit, so one unit is already far beyond 32
  // bits although the window itself was accepted.
  EXPECT_EQ(errorOf([&] { screen.plotPoint({1, 0}); }), error::overflow);
}

TEST_F(GraphicsScreenTest, PointOutsideTheViewportMovesTheCurrentPointOnly) {
  screen.setViewport({100, 100}, {300, 300}, colour::none, colour::none);
  // The viewport spans 200 pixels each way, bounds inclusive, so each point is exactly one pixel
  // beyond one of its four edges. The last one leaves the current point at (100, 301).
  const GraphPoint outside[] = {{-1, 0}, {0, -1}, {201, 0}, {0, 201}};
  for (GraphPoint point : outside) screen.plotPoint(point);
  EXPECT_TRUE(litPixels(screen).empty());
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{100, 301}));
  screen.plotPoint({200, 200});
  EXPECT_EQ(litPixels(screen), (Pixels{{300, 300}}));
}

TEST_F(GraphicsScreenTest, MarkIsAClippedCrossAroundThePointsPixel) {
  screen.setViewport({100, 100}, {300, 300}, colour::none, colour::none);
  screen.setWindow({0, 0}, {200, 200});
  // The window matches the viewport's span, so the scale is 1 and y is flipped: x = 100 + 50 and y
  // = 100 + (200 - 150).
  screen.plotMark({50, 150}, 2);  // pixel (150, 150)
  EXPECT_EQ(litPixels(screen), (Pixels{{148, 150},
                                       {149, 150},
                                       {150, 148},
                                       {150, 149},
                                       {150, 150},
                                       {150, 151},
                                       {150, 152},
                                       {151, 150},
                                       {152, 150}}));
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{150, 150}));

  GraphicsScreen corner;
  corner.switchOn();
  corner.setViewport({100, 100}, {300, 300}, colour::none, colour::none);
  corner.plotMark({0, 0}, 2);
  EXPECT_EQ(litPixels(corner), (Pixels{{100, 100}, {100, 101}, {100, 102}, {101, 100}, {102, 100}}))
      << "only the arms inside the viewport";
  // The centre is pixel 97 and the arm of 2 ends at 99, one short of the viewport's first column,
  // so the count of 5 stays. The current point still moves to the centre.
  corner.plotMark({-3, 0}, 2);
  EXPECT_EQ(litPixels(corner).size(), 5u) << "a point beside the viewport reaches into it by nothing";
  EXPECT_EQ(corner.currentPoint(), (ScreenPixel{97, 100}));
}

TEST_F(GraphicsScreenTest, LineFromAPointAboveTheViewportIsDrawnFromTheTopEdge) {
  screen.setViewport({100, 100}, {300, 300}, colour::none, colour::none);
  screen.plotPoint({0, -40});
  EXPECT_TRUE(litPixels(screen).empty());
  // The current point keeps the unclipped position. `lineTo` needs it, since the slope of the next
  // line depends on where the point really is.
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{100, 60}));
  screen.lineTo({40, 40}, colour::none, 0xF0F0);
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{140, 140}));
  // The top edge y = 100 is crossed at x = 100 + 40 * 40 / 80 = 120; the style starts there.
  EXPECT_EQ(litPixels(screen), lineOf({120, 100}, {140, 140}, 0xF0F0));
}

TEST_F(GraphicsScreenTest, ClippingMovesEndsOntoTheEdgesTheyLieBeyond) {
  screen.setViewport({100, 100}, {200, 150}, colour::none, colour::none);
  struct Case {
    ScreenPixel start, end;  // screen pixels
    ScreenPixel clippedStart, clippedEnd;
  };
  // Clipping goes on from the rounded point. In the fifth case the left edge gives (100, 89), and
  // from there the top edge is met at 100 + 11 * 90 / 51 = 119.41. Taken from the original start,
  // the crossing would be x = 120.
  const Case cases[] = {
      {{50, 125}, {250, 125}, {100, 125}, {200, 125}},  // through left and right
      {{150, 50}, {150, 400}, {150, 100}, {150, 150}},  // through top and bottom
      {{80, 90}, {220, 160}, {100, 100}, {200, 150}},   // left first, then right: y 100 and 150
      {{90, 80}, {130, 120}, {110, 100}, {130, 120}},   // left gives y 90, still above: top
      {{85, 80}, {190, 140}, {119, 100}, {190, 140}},   // left: y 88.57 to 89, top: x 119.41 to 119
      {{99, 125}, {99, 400}, {}, {}},                   // both left of the viewport
      {{50, 160}, {250, 151}, {}, {}},                  // both below
      {{60, 100}, {100, 60}, {}, {}},                   // past the corner: nothing
  };
  for (const Case& c : cases) {
    GraphicsScreen clipped;
    clipped.switchOn();
    clipped.setViewport({100, 100}, {200, 150}, colour::none, colour::none);
    // `drawLine` takes viewport pixels, so the viewport's origin (100, 100) is subtracted from the
    // screen coordinates of the case.
    clipped.drawLine({c.start.x - 100.0f, c.start.y - 100.0f}, {c.end.x - 100.0f, c.end.y - 100.0f},
                     colour::none, solidStyle);
    Pixels expected;
    // Equal clipped ends mark a case that draws nothing. A case whose clipped line is a single
    // pixel can't be written in this table, as it would be taken for an empty one.
    if (c.clippedStart != c.clippedEnd) expected = lineOf(c.clippedStart, c.clippedEnd);
    EXPECT_EQ(litPixels(clipped), expected)
        << c.start.x << "," << c.start.y << " " << c.end.x << "," << c.end.y;
  }
}

TEST_F(GraphicsScreenTest, ViewportFillBorderAndCentre) {
  // The corners are given highest first and must come back sorted. The area is 11 by 9 pixels, and
  // the frame around it makes 13 by 11.
  screen.setViewport({20, 18}, {10, 10}, 7, 15);
  EXPECT_EQ(screen.viewport(), (Viewport{10, 10, 20, 18}));
  EXPECT_EQ(screen.currentPoint(), (ScreenPixel{15, 14}));  // (10 + 11 / 2, 10 + 9 / 2)
  for (int x = 9; x <= 21; ++x) {
    for (int y = 9; y <= 19; ++y) {
      bool frame = x == 9 || x == 21 || y == 9 || y == 19;
      EXPECT_EQ(screen.pixel(x, y), frame ? 15 : 7) << x << "," << y;
    }
  }
  EXPECT_EQ(litPixels(screen).size(), 13u * 11);
  // Later drawing is clipped to the viewport and leaves the frame alone.
  screen.drawLine({-100, 4}, {100, 4}, 2, solidStyle);
  screen.drawLine({5, -100}, {5, 100}, 2, solidStyle);
  EXPECT_EQ(screen.pixel(9, 14), 15);
  EXPECT_EQ(screen.pixel(21, 14), 15);
  EXPECT_EQ(screen.pixel(15, 9), 15);
  EXPECT_EQ(screen.pixel(15, 19), 15);
  // The first column and the last row of the viewport do take the new colour, so the clip bounds
  // are inclusive and only the frame is spared.
  EXPECT_EQ(screen.pixel(10, 14), 2);
  EXPECT_EQ(screen.pixel(15, 18), 2);

  GraphicsScreen full;
  full.switchOn();
  full.setViewport({0, 0}, {639, 479}, colour::none, 15);  // the frame lies off the screen
  EXPECT_TRUE(litPixels(full).empty());
  // The frame's sides would be columns -1 and 640; its top and bottom are rows 4 and 7, each 640
  // pixels wide. Colour 16 is drawn as 15, as for lines.
  full.setViewport({0, 5}, {639, 6}, colour::none, 16);  // only top and bottom are on it
  EXPECT_EQ(litPixels(full).size(), 2u * 640);
  EXPECT_EQ(full.pixel(0, 4), 15);
  EXPECT_EQ(full.currentPoint(), (ScreenPixel{320, 6}));
}

TEST_F(GraphicsScreenTest, RefusedViewportKeepsTheOldOne) {
  screen.setViewport({10, 10}, {20, 20}, colour::none, colour::none);
  // Equal x, equal y, then one corner beyond each of the left, right, bottom and top edges; 640
  // and 480 are the first values off the screen.
  const std::pair<ScreenPixel, ScreenPixel> refused[] = {
      {{5, 0}, {5, 100}},   {{0, 7}, {100, 7}},   {{-1, 0}, {100, 100}},
      {{0, 0}, {640, 100}}, {{0, 0}, {100, 480}}, {{0, -5}, {100, 100}},
  };
  for (auto [corner1, corner2] : refused) {
    EXPECT_EQ(errorOf([&] { screen.setViewport(corner1, corner2, 7, 7); }), error::illegalFunctionCall);
    EXPECT_EQ(screen.viewport(), (Viewport{10, 10, 20, 20}));
  }
  // Fill and border were both 7, so a blank screen shows that the corners are checked before
  // anything is painted.
  EXPECT_TRUE(litPixels(screen).empty());
}

TEST_F(GraphicsScreenTest, EverythingButTheTextCellsFailsWhileTheTextScreenIsShown) {
  // Two ways to be in text mode: this screen was never switched on, while `screen` was on and has
  // been switched off.
  GraphicsScreen textShown;
  const std::function<void(GraphicsScreen&)> operations[] = {
      [](GraphicsScreen& s) {
        s.setViewport({0, 0}, {10, 10}, colour::none, colour::none);
      },
      [](GraphicsScreen& s) {
        s.setWindow({0, 0}, {1, 1});
      },
      [](GraphicsScreen& s) {
        s.plotPoint({1, 1});
      },
      [](GraphicsScreen& s) {
        s.lineTo({3, 3}, colour::none, solidStyle);
      },
      [](GraphicsScreen& s) {
        s.drawLine({1, 1}, {3, 3}, colour::none, solidStyle);
      },
      [](GraphicsScreen& s) {
        s.plotMark({1, 1}, 3);
      },
  };
  screen.switchOff();
  for (const auto& operation : operations) {
    EXPECT_EQ(errorOf([&] { operation(textShown); }), error::illegalFunctionCall);
    EXPECT_EQ(errorOf([&] { operation(screen); }), error::illegalFunctionCall);
  }
  EXPECT_FALSE(screen.windowOn());
  EXPECT_TRUE(litPixels(screen).empty());
}

TEST_F(GraphicsScreenTest, CellsShowTheirGlyphInWhiteOnBlack) {
  // The fill in colour 7 shows that a cell writes its background pixels too, as colour 0, and that
  // the pixels around it stay untouched.
  screen.setViewport({0, 0}, {639, 479}, 7, colour::none);
  screen.drawCell(2, 3, 'A');
  screen.drawCell(30, 80, 219);
  screen.drawCell(31, 1, 'X');  // off the grid: ignored
  screen.drawCell(1, 81, 'X');
  for (int line = 0; line < 16; ++line) {
    for (int bit = 0; bit < 8; ++bit) {
      // The highest bit of a glyph row is its leftmost pixel. The cell at row 2, column 3 starts
      // at x = (3 - 1) * 8 = 16 and y = (2 - 1) * 16 = 16.
      int ink = glyphRows('A')[line] >> (7 - bit) & 1;
      EXPECT_EQ(screen.pixel(16 + bit, 16 + line), ink ? 15 : 0) << bit << "," << line;
      // Code 219 is the full block, so each of the 128 pixels of the last cell, which starts at
      // (632, 464), must be 15.
      EXPECT_EQ(screen.pixel(632 + bit, 464 + line), 15);
    }
  }
  EXPECT_EQ(screen.pixel(15, 16), 7);
  EXPECT_EQ(screen.pixel(24, 16), 7);
  EXPECT_EQ(screen.pixel(16, 15), 7);
  EXPECT_EQ(screen.pixel(16, 32), 7);
  EXPECT_EQ(screen.pixel(631, 479), 7);
}

/// Each pixel row in the colour of its text row, so every move of 16 rows shows.
void stripeTextRows(GraphicsScreen& screen) {
  // The colours run from 1 to 15 and never take 0, so a blanked row can't be mistaken for a
  // stripe. They repeat after 15 text rows, which still keeps neighbouring rows different.
  for (int y = 0; y < GraphicsScreen::height; ++y) {
    screen.drawLine({0, static_cast<float>(y)}, {639, static_cast<float>(y)}, y / 16 % 15 + 1, solidStyle);
  }
}

// Must stay the same formula as in `stripeTextRows`; the scroll and clear tests use it to work out
// what each pixel row should show.
int stripeColour(int y) { return y / 16 % 15 + 1; }

TEST_F(GraphicsScreenTest, ScrollMovesPixelRows16To463UpBy16) {
  stripeTextRows(screen);
  screen.scrollTextRows(29);
  for (int y = 0; y < GraphicsScreen::height; ++y) {
    // Rows 1 to 28 (y below 448) show what was one text row lower, row 29 is blank, and row 30 (y
    // from 464) lies below `lastRow` and keeps its stripe.
    int expected = y < 448 ? stripeColour(y + 16) : y < 464 ? 0 : stripeColour(y);
    for (int x : {0, 333, 639}) ASSERT_EQ(screen.pixel(x, y), expected) << x << "," << y;
  }
}

TEST_F(GraphicsScreenTest, ClearTextRowsBlanksTheirPixelRows) {
  stripeTextRows(screen);
  screen.clearTextRows(2, 3);
  for (int y = 0; y < GraphicsScreen::height; ++y) {
    // Text row r covers pixel rows (r - 1) * 16 to r * 16 - 1, so rows 2 and 3 are 16 to 47.
    int expected = y >= 16 && y < 48 ? 0 : stripeColour(y);
    for (int x : {0, 639}) ASSERT_EQ(screen.pixel(x, y), expected) << x << "," << y;
  }
}

}  // namespace
}  // namespace mevrak
