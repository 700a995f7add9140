#include "graph/plot_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fake_file_system.h"
#include "graph/fake_graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/screen_switch.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

/// A results file in the program's own format: the header, then one line a reading.
std::string resultsFile(const std::vector<double>& readings, const std::string& statistics,
                        const std::string& counts) {
  std::string bytes =
      "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:31:55\"\r\n";
  bytes +=
      counts + "\r\n" + statistics + "\r\n\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  for (double reading : readings) {
    char line[32];
    std::snprintf(line, sizeof line, "%9.4f\r\n", reading);
    bytes += line;
  }
  return bytes;
}

/// 100 readings rising evenly from 1 to 2.
std::vector<double> risingReadings() {
  std::vector<double> readings;
  for (int k = 0; k < 100; ++k) readings.push_back(1.0 + k / 99.0);
  return readings;
}

int nearest(double value) { return static_cast<int>(std::nearbyint(value)); }

class PlotScreenTest : public ::testing::Test {
 protected:
  PlotScreenTest() {
    control.installTrap();
    program.info.version = "0.96";
    display.input.push_back(DisplayInput::key);
  }

  /// Whether the text cell shows `text` from `column` on, glyph by glyph.
  bool cellsShow(int row, int column, const std::string& text) const {
    GraphicsScreen expected;
    expected.switchOn();
    for (std::size_t i = 0; i < text.size(); ++i) {
      expected.drawCell(row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]));
    }
    for (int y = 16 * (row - 1); y < 16 * row; ++y) {
      for (int x = 8 * (column - 1); x < 8 * (column - 1 + static_cast<int>(text.size())); ++x) {
        if (frame(x, y) != expected.pixel(x, y)) return false;
      }
    }
    return true;
  }

  /// The pixel as the display was last shown it.
  int frame(int x, int y) const { return display.presentedFrame.at(static_cast<std::size_t>(y) * 640 + x); }

  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen textScreen;
  FakeKeyboard keys{FakeKeyboard::Source::redirected};
  GraphicsScreen graphics;
  FakeGraphicsDisplay display;
  ScreenSwitch screens{textScreen, graphics, display};
  FakeRedirectedOutput output;
  Console console{screens, keys, &output};
  SampleTimer timer;
  RecordingEnd end;
  ManualStopSignals stopSignals;
  RunControl control{timer, end, stopSignals};
  FakeWallClock wallClock;
  TickingWaiter waiter{clock, keys};
  FakeFileSystem files;
  Program program{control, timer, clock, console, line, wallClock, waiter, files};
  GraphView view{graphics, display};
};

TEST_F(PlotScreenTest, ReadingsFromOneToTwoSpanThePlotAreaUnderTheMeanAndTheLabels) {
  files.files["MEVRAK.TXT"] = resultsFile(risingReadings(), "   1.0000,   1.5000,   2.0000", "100,1");
  showGraph(program, view);
  EXPECT_EQ(control.lastError(), 0);
  ASSERT_EQ(display.operations, (std::vector<std::string>{"show", "present", "hide"}));
  EXPECT_EQ(console.screenMode(), ScreenMode::text) << "the text screen is back";

  for (int x = 0; x <= 541; ++x) {
    EXPECT_EQ(frame(x, 0), colour::lightGrey) << x;
    EXPECT_EQ(frame(x, 381), colour::lightGrey) << x;
  }
  for (int y = 0; y <= 381; ++y) {
    EXPECT_EQ(frame(0, y), colour::lightGrey) << y;
    EXPECT_EQ(frame(541, y), colour::lightGrey) << y;
  }
  std::vector<double> readings = risingReadings();
  for (int k = 1; k <= 100; ++k) {
    double stored = static_cast<float>(std::nearbyint(readings[k - 1] * 1e4) / 1e4);
    int x = 1 + nearest((k - 1) * 539.0 / 99.0);
    int y = 1 + nearest((2.0 - stored) * 379.0);
    EXPECT_EQ(frame(x, y), colour::white) << "reading " << k;
  }
  EXPECT_EQ(frame(1, 380), colour::white);
  EXPECT_EQ(frame(540, 1), colour::white);
  // The mean line at y 1 + 189.5 rounded to even: 4-pixel dashes from x 9 on, every 16 pixels.
  int meanRow = 1 + nearest(0.5 * 379.0);
  for (int x : {9, 12, 25, 28, 537, 540}) EXPECT_EQ(frame(x, meanRow), colour::white) << x;
  // Gaps of the dashes that the rising line does not cross.
  for (int x : {2, 8, 13, 24, 536}) EXPECT_EQ(frame(x, meanRow), colour::black) << x;

  EXPECT_TRUE(cellsShow(1, 69, " 2 "));
  EXPECT_TRUE(cellsShow(24, 69, " 1 "));
  EXPECT_TRUE(cellsShow(25, 1, "1"));
  EXPECT_TRUE(cellsShow(25, 30, "seconds"));
  EXPECT_TRUE(cellsShow(25, 64, "  100"));
  EXPECT_TRUE(cellsShow(26, 1, "Start date : 12-22-2026"));
  EXPECT_TRUE(cellsShow(26, 27, "Min   : 1"));
  EXPECT_TRUE(cellsShow(26, 50, "# of samples    : 100"));
  EXPECT_TRUE(cellsShow(27, 1, "Start time : 09:30:15"));
  EXPECT_TRUE(cellsShow(27, 27, "Mean  : 1.5"));
  EXPECT_TRUE(cellsShow(27, 50, "Sample interval : 1 sec"));
  EXPECT_TRUE(cellsShow(28, 1, "Stop date  : 12-22-2026"));
  EXPECT_TRUE(cellsShow(28, 27, "Max   : 2"));
  EXPECT_TRUE(cellsShow(29, 1, "Stop time  : 09:31:55"));
  EXPECT_TRUE(cellsShow(29, 27, "Instr : TEKTRONIX,THS 720P"));
  EXPECT_EQ(output.bytes, "") << "the graphics screen is not standard output";
}

TEST_F(PlotScreenTest, MissingFileDrawsAlongTheTopRowWithTheStartingValues) {
  showGraph(program, view);
  EXPECT_EQ(control.lastError(), error::badFileNumber) << "every read fails on the closed channel";
  for (int x = 2; x <= 101; ++x) EXPECT_EQ(frame(x, 1), colour::white) << x;
  EXPECT_EQ(frame(102, 1), colour::black);
  for (int y = 2; y <= 380; ++y) EXPECT_EQ(frame(50, y), colour::black) << y;
  EXPECT_TRUE(cellsShow(1, 69, " 0 "));
  EXPECT_TRUE(cellsShow(24, 69, " 0 "));
  EXPECT_TRUE(cellsShow(25, 64, " 1000"));
  EXPECT_TRUE(cellsShow(26, 1, "Start date : "));
}

TEST_F(PlotScreenTest, WithoutAGraphicsScreenTheLabelsAndPanelGoToTheTextScreen) {
  display.available = false;
  files.files["MEVRAK.TXT"] = resultsFile({1.0, 2.0}, "   1.0000,   1.5000,   2.0000", "2,3");
  showGraph(program, view);
  EXPECT_EQ(control.lastError(), error::illegalFunctionCall);
  EXPECT_TRUE(display.operations.empty()) << "nothing shown, nothing presented";
  auto blanks = [](int count) { return std::string(count, ' '); };
  EXPECT_EQ(output.bytes, " 2  1 1seconds    6Start date : 12-22-2026\r\n" + blanks(26) + "Min   : 1" +
                              blanks(14) + "# of samples    : 2\r\n" + "Start time : 09:30:15" + blanks(5) +
                              "Mean  : 1.5" + blanks(12) + "Sample interval : 3 sec\r\n" +
                              "Stop date  : 12-22-2026" + blanks(3) + "Max   : 2\r\n" +
                              "Stop time  : 09:31:55" + blanks(5) + "Instr : TEKTRONIX,THS 720P");
}

TEST_F(PlotScreenTest, TheWaitEndsOnAKeyboardKeyOrAtTheEndOfInput) {
  files.files["MEVRAK.TXT"] = resultsFile({1.0, 2.0}, "   1.0000,   1.5000,   2.0000", "2,1");
  display.input.clear();
  keys.press("x");
  showGraph(program, view);
  EXPECT_EQ(console.screenMode(), ScreenMode::text);
  keys.endInput();
  showGraph(program, view);
  EXPECT_EQ(console.screenMode(), ScreenMode::text) << "no key will come: the wait ends as if one came";
}

}  // namespace
}  // namespace mevrak
