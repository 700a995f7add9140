/*
 * Checks that console output reaches the right screen before, during and after a switch to
 * graphics. Each test drives a real Console through ScreenSwitch, with a fake terminal and a fake
 * display that log their calls, and a real GraphicsScreen whose pixels are read back. The logs
 * show what was called and in which order, and the pixels show what was drawn.
 */
#include "graph/screen_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "graph/fake_graphics_display.h"
#include "graph/glyph_font.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

using Operations = std::vector<std::string>;

/// Whether the cell at `row`, `column` of the frame buffer shows exactly the glyph of `code`.
bool cellShows(const GraphicsScreen& screen, int row, int column, unsigned char code) {
  // Cells are 8 pixels wide and 16 high, and bit 7 of a glyph row is its leftmost pixel. Row 30,
  // column 80 therefore ends at pixel (639, 479). Paper must be 0 as well as ink 15, so leftovers
  // of another glyph fail the check.
  for (int line = 0; line < 16; ++line) {
    for (int bit = 0; bit < 8; ++bit) {
      int ink = glyphRows(code)[line] >> (7 - bit) & 1;
      if (screen.pixel((column - 1) * 8 + bit, (row - 1) * 16 + line) != (ink ? 15 : 0)) return false;
    }
  }
  return true;
}

class ScreenSwitchTest : public ::testing::Test {
 protected:
  FakeScreen terminal{CellPosition{3, 1}, false};
  GraphicsScreen graphics;
  FakeGraphicsDisplay display;
  // Stays below the three objects it refers to, because its constructor already asks the terminal
  // for its start cursor.
  ScreenSwitch screens{terminal, graphics, display};
  FakeKeyboard keys;
  Console console{screens, keys};
};

TEST_F(ScreenSwitchTest, TextModeIsTheTerminal) {
  EXPECT_EQ(screens.startCursor(), (CellPosition{3, 1}));
  console.printItem("hi\x07", Separator::lineEnd);
  EXPECT_EQ(terminal.rowText(3).substr(0, 2), "hi");
  EXPECT_EQ(terminal.shownCursor, (CellPosition{4, 1}));
  console.printItem("\x0c", Separator::none);
  EXPECT_EQ(terminal.operations, (Operations{"bell", "clear 1-24"}));
  EXPECT_TRUE(display.operations.empty());
  EXPECT_FALSE(graphics.isOn());
}

TEST_F(ScreenSwitchTest, GraphicsModeDrawsCellsIntoTheFrameBuffer) {
  console.setScreenMode(ScreenMode::graphics);
  EXPECT_EQ(display.operations, (Operations{"show"}));
  EXPECT_TRUE(graphics.isOn());
  console.setCursor(30, 1);
  console.printItem("Z", Separator::none);
  // A fills the last column of row 28, so B wraps to column 1 of row 29.
  console.setCursor(28, 80);
  console.printItem("A", Separator::none);
  console.printItem("B", Separator::none);  // on row 29
  EXPECT_TRUE(cellShows(graphics, 28, 80, 'A'));
  EXPECT_TRUE(cellShows(graphics, 29, 1, 'B'));

  console.printItem("", Separator::lineEnd);  // on row 29: the text area scrolls
  EXPECT_TRUE(cellShows(graphics, 27, 80, 'A'));
  EXPECT_TRUE(cellShows(graphics, 28, 1, 'B'));
  EXPECT_TRUE(cellShows(graphics, 29, 1, ' '));
  // Row 30 lies below the scrolling area, so Z stays while A and B each move up one row.
  EXPECT_TRUE(cellShows(graphics, 30, 1, 'Z'));

  console.printItem("\x0c", Separator::none);  // clears rows 1 to 29
  EXPECT_TRUE(cellShows(graphics, 27, 80, ' '));
  EXPECT_TRUE(cellShows(graphics, 30, 1, 'Z'));
  // Nothing of it reaches the terminal.
  EXPECT_TRUE(terminal.operations.empty());
  EXPECT_EQ(terminal.rowText(1), std::string(80, ' '));
}

TEST_F(ScreenSwitchTest, BellRingsOnTheTerminalWhileTheGraphicsScreenIsShown) {
  console.setCursor(5, 7);
  console.setScreenMode(ScreenMode::graphics);
  console.printItem("\x07", Separator::none);
  EXPECT_EQ(terminal.operations, (Operations{"bell"}));
  // The terminal still has the cursor set before the switch, although the bell went out in
  // graphics mode.
  EXPECT_EQ(terminal.shownCursor, (CellPosition{5, 7}));
}

TEST_F(ScreenSwitchTest, GraphicsScreenThatCannotBeShownChangesNothing) {
  // The first pass fails at canShow(), so show() is never logged; the second gets past it and
  // fails in show() itself.
  for (bool showFails : {false, true}) {
    display.available = showFails;
    display.showFails = showFails;
    display.operations.clear();
    EXPECT_EQ(errorOf([&] { console.setScreenMode(ScreenMode::graphics); }), error::illegalFunctionCall);
    EXPECT_EQ(console.screenMode(), ScreenMode::text);
    EXPECT_EQ(screens.mode(), ScreenMode::text);
    EXPECT_FALSE(graphics.isOn());
    EXPECT_EQ(display.operations, showFails ? Operations{"show"} : Operations{});
    EXPECT_TRUE(terminal.operations.empty());
  }
  // The x lands on the start cell, so the failed switches did not move the console's cursor
  // either.
  console.printItem("x", Separator::none);
  EXPECT_EQ(terminal.cell(3, 1), 'x');
}

TEST_F(ScreenSwitchTest, BackToTextClearsTheTerminalAndEndsTheGraphicsScreen) {
  console.setScreenMode(ScreenMode::graphics);
  console.printItem("gone", Separator::none);
  console.setScreenMode(ScreenMode::text);
  EXPECT_EQ(display.operations, (Operations{"show", "hide"}));
  EXPECT_FALSE(graphics.isOn());
  EXPECT_EQ(terminal.operations, (Operations{"mode text"}));
  EXPECT_EQ(errorOf([&] { graphics.plotPoint({1, 1}); }), error::illegalFunctionCall);
  console.printItem("back", Separator::none);
  EXPECT_EQ(terminal.rowText(1).substr(0, 4), "back");
  // Text restarts at the top left, and four letters leave the cursor in column 5.
  EXPECT_EQ(terminal.shownCursor, (CellPosition{1, 5}));

  // The next switch starts from a blank frame again.
  console.setScreenMode(ScreenMode::graphics);
  EXPECT_TRUE(cellShows(graphics, 1, 1, ' '));
}

}  // namespace
}  // namespace mevrak
