/*
 * Feeds results files, built as strings, to showGraph and checks what the fake display was last
 * shown, what reached standard output or the text screen, and which error the trap kept. The
 * expected plot is drawn on a second GraphicsScreen and compared pixel by pixel, while labels and
 * the panel are compared glyph by glyph. A test stores the file's bytes in the fake file system,
 * makes sure that something will end the key wait, calls showGraph and only then reads the
 * presented frame. One fixture wires the program to its fakes, and the tests that call showGraph
 * more than once go on with the same screen, files and queued keys.
 */
#include "graph/plot_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/fake_file_system.h"
#include "graph/fake_graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/screen_switch.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The texts of a results file's first two lines.
struct HeaderTexts {
  // The defaults also appear in the expected panel texts, so a change here must be made there too.
  std::string identity = "TEKTRONIX,THS 720P";
  std::string startDate = "12-22-2026";
  std::string startTime = "09:30:15";
  std::string stopDate = "12-22-2026";
  std::string stopTime = "09:31:55";
};

/// A results file in the program's own format: the header, then one line a reading (NaN for a failed one).
std::string resultsFile(const std::vector<double>& readings, const std::string& statistics,
                        const std::string& counts, const HeaderTexts& texts = {}) {
  // The first field equals the version the fixture gives the program.
  std::string bytes = "\"0.96\",\"" + texts.identity + "\"\r\n\"" + texts.startDate + "\",\"" +
                      texts.startTime + "\",\"" + texts.stopDate + "\",\"" + texts.stopTime + "\"\r\n";
  bytes +=
      counts + "\r\n" + statistics + "\r\n\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  for (double reading : readings) {
    char line[32];
    // Four decimals are kept, so 1.0 becomes three blanks, 1.0000 and the line end. An expected
    // position has to start from this rounded value, not from the original double.
    std::snprintf(line, sizeof line, "%9.4f\r\n", reading);
    bytes += std::isnan(reading) ? "NaN\r\n" : line;
  }
  return bytes;
}

/// A blank plot area in its border, on a screen whose window stays off: points are given as plot-area pixels,
/// so the expected picture does not use the mapping under test.
GraphicsScreen emptyPlot() {
  // The viewport corners are written out instead of taken from kPlotTopLeft and kPlotBottomRight,
  // so changing those constants shows up as differing pixels. The border falls one pixel outside,
  // on x 0 and 541 and on y 0 and 381.
  GraphicsScreen plot;
  plot.switchOn();
  plot.setViewport({1, 1}, {540, 380}, colour::none, colour::lightGrey);
  return plot;
}

// Counts from the top left of the plot area with y downward: (0, 0) is screen pixel (1, 1) and
// (539, 379) is screen pixel (540, 380).
GraphPoint plotPixel(int x, int y) { return {static_cast<float>(x), static_cast<float>(y)}; }

/// 100 readings rising evenly from 1 to 2.
std::vector<double> risingReadings() {
  std::vector<double> readings;
  // Dividing by 99, not 100, makes the last reading exactly 2, so the line ends in the top right
  // corner.
  for (int k = 0; k < 100; ++k) readings.push_back(1.0 + k / 99.0);
  return readings;
}

int nearest(double value) { return static_cast<int>(std::nearbyint(value)); }

// Wires a whole program to fakes: keyboard, display, files, clock and output. The same graphics
// screen and display are handed to the console's screen switch and to the view, so what showGraph
// draws is what the switch shows.
class PlotScreenTest : public ::testing::Test {
 protected:
  PlotScreenTest() {
    // showGraph reports its failures through this trap, and the tests read them back with
    // control.lastError().
    control.installTrap();
    program.info.version = "0.96";
    // One key ends one wait. A test that calls showGraph again has to queue another key or end the
    // input first.
    display.input.push_back(DisplayInput::key);
  }

  /// Whether the text cell shows `text` from `column` on, glyph by glyph.
  bool cellsShow(int row, int column, const std::string& text) const {
    // The expected glyphs are drawn on a blank screen of its own, and whole cells of 8 by 16
    // pixels are compared. Blanks in `text` therefore count: they require their cells to be empty.
    GraphicsScreen expected;
    expected.switchOn();
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The cast keeps bytes above 127 positive where char is signed: the code-page byte 0xE9 must
      // arrive as 233, not as -23.
      expected.drawCell(row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]));
    }
    // Rows and columns count from 1. Row 26 covers y 400 to 415, and column 69 begins at x 544,
    // just right of the plot's border.
    for (int y = 16 * (row - 1); y < 16 * row; ++y) {
      for (int x = 8 * (column - 1); x < 8 * (column - 1 + static_cast<int>(text.size())); ++x) {
        if (frame(x, y) != expected.pixel(x, y)) return false;
      }
    }
    return true;
  }

  /// Pixels of the frame that differ from `expected` in the plot area and its border (y 0 to 381, x 0 to
  /// 541), each as a failure; how many.
  int plotDifferences(const GraphicsScreen& expected) const {
    int differing = 0;
    for (int y = 0; y <= 381; ++y) {
      for (int x = 0; x <= 541; ++x) {
        // The counter rises only on a differing pixel, because && evaluates it last. The first
        // five differences are reported with their place, and the rest are only counted, so a
        // wholly wrong picture does not flood the log.
        if (frame(x, y) != expected.pixel(x, y) && ++differing <= 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << frame(x, y) << ", not "
                        << expected.pixel(x, y);
        }
      }
    }
    return differing;
  }

  /// The pixel as the display was last shown it.
  int frame(int x, int y) const { return display.presentedFrame.at(static_cast<std::size_t>(y) * 640 + x); }

  // Members are constructed in the order of their declaration, and the later ones are handed the
  // earlier ones: the clock comes before the device and the line, the screens before the console,
  // and the program after its parts. Keep that order when adding one.
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen textScreen;
  FakeKeyboard keys{FakeKeyboard::Source::redirected};
  GraphicsScreen graphics;
  FakeGraphicsDisplay display;
  ScreenSwitch screens{textScreen, graphics, display};
  // Receives what the console writes while no graphics screen is shown. A test for a terminal
  // builds its own Console without it, so that the text goes to textScreen instead.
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
  // Must name the same graphics and display as `screens`, or the picture would be drawn on one
  // frame buffer and another would be shown.
  GraphView view{graphics, display};
};

TEST_F(PlotScreenTest, ReadingsFromOneToTwoSpanThePlotAreaUnderTheMeanAndTheLabels) {
  files.files["MEVRAK.TXT"] = resultsFile(risingReadings(), "   1.0000,   1.5000,   2.0000", "100,1");
  showGraph(program, view);
  EXPECT_EQ(control.lastError(), 0);
  // Fatal on purpose: the pixel checks below index the presented frame, which has nothing to offer
  // if no picture was presented.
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
    // Repeats the rounding to four decimals and to float that a reading goes through in the file.
    // Reading 2 is 1.010101, stored as 1.0101: x is 1 + nearest(5.44) = 6 and y is 1 +
    // nearest(0.9899 * 379) = 376.
    double stored = static_cast<float>(std::nearbyint(readings[k - 1] * 1e4) / 1e4);
    int x = 1 + nearest((k - 1) * 539.0 / 99.0);
    int y = 1 + nearest((2.0 - stored) * 379.0);
    EXPECT_EQ(frame(x, y), colour::white) << "reading " << k;
  }
  // The first reading is the minimum and the last the maximum, so the line has to reach both
  // opposite corners of the plot area.
  EXPECT_EQ(frame(1, 380), colour::white);
  EXPECT_EQ(frame(540, 1), colour::white);
  // The mean line at y 1 + 189.5 rounded to even: 4-pixel dashes from x 9 on, every 16 pixels.
  int meanRow = 1 + nearest(0.5 * 379.0);
  // Checks the first and last pixel of a dash; the last dash, 537 to 540, ends exactly at the
  // right edge.
  for (int x : {9, 12, 25, 28, 537, 540}) EXPECT_EQ(frame(x, meanRow), colour::white) << x;
  // Gaps of the dashes that the rising line does not cross.
  for (int x : {2, 8, 13, 24, 536}) EXPECT_EQ(frame(x, meanRow), colour::black) << x;

  EXPECT_TRUE(cellsShow(1, 69, " 2 "));
  EXPECT_TRUE(cellsShow(24, 69, " 1 "));
  // Row 25 holds the axis: the first sample's number, the unit, and the duration right-aligned in
  // columns 64 to 68, here 100 samples at 1 second.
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

// With no file, minimum and maximum keep equal starting values, so the window is refused and
// points are plot-area pixels. The mean, 0, then lies in the topmost row of the plot, not at
// mid-height as for a steady signal.
TEST_F(PlotScreenTest, MissingFileDrawsNoReadingAndTheStartingValues) {
  showGraph(program, view);
  EXPECT_EQ(control.lastError(), error::badFileNumber) << "every read fails on the closed channel";
  for (int x = 2; x <= 8; ++x) EXPECT_EQ(frame(x, 1), colour::black) << x << ": the mean's dashes begin at 9";
  // Starts at y 2 because the dashed mean occupies row 1. A line through readings would have to
  // cross this column somewhere.
  for (int y = 2; y <= 380; ++y) EXPECT_EQ(frame(50, y), colour::black) << y;
  EXPECT_TRUE(cellsShow(1, 69, " 0 "));
  EXPECT_TRUE(cellsShow(24, 69, " 0 "));
  EXPECT_TRUE(cellsShow(25, 64, " 1000"));
  EXPECT_TRUE(cellsShow(26, 1, "Start date : "));
}

// Redirected output has no cell positions, so the labels follow one another in the order they are
// written: top, bottom, first sample, unit and duration (2 samples at 3 seconds make 6). The panel
// rows come after them, each with its line end.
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
                              "Stop time  : 09:31:55" + blanks(5) + "Instr : TEKTRONIX,THS 720P\r\n")
      << "the text screen ends with a line end";
}

// A text screen of 25 rows has no rows 26 to 29, so the panel is expected on rows 20 to 23,
// between the top label and the bottom one. Ending the last row without a scroll is the delicate
// part, since the axis already stands on row 25.
TEST_F(PlotScreenTest, OnATerminalsTextScreenEveryLabelAndThePanelStayWithoutAScroll) {
  display.available = false;
  Console terminal{screens, keys};
  Program onTerminal{control, timer, clock, terminal, line, wallClock, waiter, files};
  files.files["MEVRAK.TXT"] = resultsFile({1.0, 2.0}, "   1.0000,   1.5000,   2.0000", "2,3",
                                          {.identity = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05"});
  showGraph(onTerminal, view);
  EXPECT_EQ(textScreen.operations, std::vector<std::string>{}) << "no scroll, no clear";
  // Pads to the full 80 columns, so leftovers behind a text fail the comparison. The text must not
  // exceed 80 characters: the unsigned subtraction would wrap and the string's constructor would
  // throw.
  auto row = [](const std::string& text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(textScreen.rowText(1), row(std::string(68, ' ') + " 2 "));
  EXPECT_EQ(textScreen.rowText(20),
            row("Start date : 12-22-2026   Min   : 1              # of samples    : 2"));
  EXPECT_EQ(textScreen.rowText(21),
            row("Start time : 09:30:15     Mean  : 1.5            Sample interval : 3 sec"));
  EXPECT_EQ(textScreen.rowText(22), row("Stop date  : 12-22-2026   Max   : 2"));
  EXPECT_EQ(textScreen.rowText(23),
            row("Stop time  : 09:31:55     Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1"));
  EXPECT_EQ(textScreen.rowText(24), row(std::string(68, ' ') + " 1 "));
  EXPECT_EQ(textScreen.rowText(25),
            row("1" + std::string(28, ' ') + "seconds" + std::string(27, ' ') + "    6"));
  EXPECT_EQ(textScreen.shownCursor, (CellPosition{24, 1})) << "the last row ended";
}

// A panel text is cut where the next field begins or the row ends. A date has 13 cells, columns 14
// to 26, before "Min" at column 27; the identity starts at column 35 and has 46 cells, so its 49
// characters lose the last three.
TEST_F(PlotScreenTest, LongTextsAreCutSoThePanelKeepsItsFourRowsAndNothingMoves) {
  const std::string identity = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05";
  const std::string statistics = "   1.0000,   1.5000,   2.0000";
  files.files["MEVRAK.TXT"] = resultsFile(risingReadings(), statistics, "100,1");
  showGraph(program, view);
  // A copy, because the calls of showGraph below replace the presented frame.
  const std::vector<std::uint8_t> shortTexts = display.presentedFrame;

  struct Case {
    const char* name;
    HeaderTexts texts;
    std::string counts;
    std::vector<std::pair<int, std::string>> rows;  ///< the panel's rows in full, 26 to 29
  };
  const Case cases[] = {
      {"the identity of a THS 720P",
       {.identity = identity},
       "100,1",
       {{26, "Start date : 12-22-2026   Min   : 1              # of samples    : 100"},
        {29, "Stop time  : 09:31:55     Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1"}}},
      {"long dates and times",
       {.startDate = "Tuesday, 22 December 2026",
        .startTime = "09:30:15.123456789 CET",
        .stopDate = "Tuesday, 22 December 2026",
        .stopTime = "09:31:55.123456789 CET"},
       "100,1",
       {{26, "Start date : Tuesday, 22 DMin   : 1              # of samples    : 100"},
        {27, "Start time : 09:30:15.1234Mean  : 1.5            Sample interval : 1 sec"},
        {28, "Stop date  : Tuesday, 22 DMax   : 2"},
        {29, "Stop time  : 09:31:55.1234Instr : TEKTRONIX,THS 720P"}}},
      // The panel draws a byte as its glyph of the code page, controls as '?'.
      {"code-page bytes and controls in the identity",
       {.identity = "TEK\xe9 \xc3\x84\x1b[2J\x9b"},
       "100,1",
       {{29, "Stop time  : 09:31:55     Instr : TEK\xe9 \xc3??[2J?"}}},
      {"the widest counts",
       {},
       "100,-2147483648",
       {{27, "Start time : 09:30:15     Mean  : 1.5            Sample interval :-2147483648 se"},
        {28, "Stop date  : 12-22-2026   Max   : 2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files["MEVRAK.TXT"] = resultsFile(risingReadings(), statistics, c.counts, c.texts);
    // The key queued by the fixture went to the reference picture above, so each case brings its
    // own.
    display.input.push_back(DisplayInput::key);
    showGraph(program, view);
    for (const auto& [row, text] : c.rows)
      EXPECT_TRUE(cellsShow(row, 1, text + std::string(80 - text.size(), ' '))) << row;
    // Rows 1 to 24 and the axis row above the duration: the plot, its border and the labels.
    for (std::size_t i = 0; i < 400 * 640; ++i) {
      if (display.presentedFrame[i] == shortTexts[i] || i % 640 >= 504) continue;
      ADD_FAILURE() << "pixel " << i % 640 << "," << i / 640 << " moved";
      break;
    }
  }

  // Without a graphics screen the same texts end the panel's last row, and the screen.
  display.available = false;
  display.input.push_back(DisplayInput::key);
  files.files["MEVRAK.TXT"] = resultsFile(risingReadings(), statistics, "100,1", {.identity = identity});
  showGraph(program, view);
  std::string lastRow =
      "Stop time  : 09:31:55     Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1\r\n";
  // Must hold before the substr below: with shorter output the unsigned difference would wrap and
  // substr would throw instead of reporting a failure.
  ASSERT_GE(output.bytes.size(), lastRow.size());
  EXPECT_EQ(output.bytes.substr(output.bytes.size() - lastRow.size()), lastRow);
  EXPECT_EQ(output.bytes.find("\r\n\r\n"), std::string::npos) << "no row of its own for a text";
}

// With minimum and maximum both 1.5 the window runs from 0.5 to 2.5, so the value lies at 379 / 2
// = 189.5, rounded to row 190. A window of no height could not place it.
TEST_F(PlotScreenTest, ASteadySignalIsAFlatLineAtMidHeightAndOneReadingAMark) {
  files.files["MEVRAK.TXT"] = resultsFile({1.5, 1.5, 1.5, 1.5, 1.5}, "   1.5000,   1.5000,   1.5000", "5,1");
  showGraph(program, view);
  EXPECT_EQ(display.operations, (std::vector<std::string>{"show", "present", "hide"}));
  // Mid-height: 1 + 379 / 2 rounded to even. The mean's dashes lie on the line.
  GraphicsScreen expected = emptyPlot();
  expected.plotPoint(plotPixel(0, 190));
  expected.lineTo(plotPixel(539, 190), colour::none, solidStyle);
  EXPECT_EQ(plotDifferences(expected), 0);
  EXPECT_TRUE(cellsShow(1, 69, " 1.5 "));
  EXPECT_TRUE(cellsShow(24, 69, " 1.5 "));

  files.files["MEVRAK.TXT"] = resultsFile({-2.0}, "  -2.0000,  -2.0000,  -2.0000", "1,1");
  display.input.push_back(DisplayInput::key);
  showGraph(program, view);
  // The one sample is in the middle: 539 / 2 rounded to even.
  GraphicsScreen mark = emptyPlot();
  // The arms reach kOnlyReadingReach, 3 pixels, on each side of (270, 190). The whole plot is
  // compared, so the mean may not add a pixel outside the mark.
  mark.drawLine(plotPixel(267, 190), plotPixel(273, 190), colour::none, solidStyle);
  mark.drawLine(plotPixel(270, 187), plotPixel(270, 193), colour::none, solidStyle);
  EXPECT_EQ(plotDifferences(mark), 0);
  EXPECT_TRUE(cellsShow(24, 69, "-2 "));
}

/// `file` with each CR LF made CR CR LF, as a text-mode copy makes it.
std::string textModeCopy(const std::string& file) {
  std::string copied;
  // CR passes through unchanged and LF gains a CR, so CR LF comes out as CR CR LF. The loop below
  // takes one CR away where a file that already had two would end up with three.
  for (char c : file) copied += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (std::size_t at = 0; (at = copied.find("\r\r\r\n", at)) != std::string::npos;) copied.erase(at, 1);
  return copied;
}

// One results file and all that is expected from it. The labels carry a leading sign cell (blank
// for a value not negative) and a trailing blank. `count` is what the panel has to show, which for
// a damaged header is the number of readings found, and an empty `standardError` requires silence.
struct EdgeCase {
  const char* name;
  std::string file;
  /// Draws the expected line and mean onto the empty plot, in plot-area pixels.
  std::function<void(GraphicsScreen&)> expected;
  const char* top;
  const char* bottom;
  const char* count;
  std::string standardError;
};

// Each parameter gets a fresh fixture, whose one queued key ends the single wait of the test.
class GraphEdgeTest : public PlotScreenTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(GraphEdgeTest, TheGraphShowsTheReadingsAsTheyAre) {
  const EdgeCase& each = GetParam();
  files.files["MEVRAK.TXT"] = each.file;
  // Text buffered earlier has to leave before the capture starts, or it could be taken for a
  // message of showGraph.
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  showGraph(program, view);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), each.standardError);
  GraphicsScreen expected = emptyPlot();
  each.expected(expected);
  EXPECT_EQ(plotDifferences(expected), 0);
  EXPECT_TRUE(cellsShow(1, 69, each.top));
  EXPECT_TRUE(cellsShow(24, 69, each.bottom));
  EXPECT_TRUE(cellsShow(26, 50, std::string("# of samples    : ") + each.count));
}

/// Four readings across the plot: x 0, 180, 359 and 539.
int fourAcross(int k) { return nearest((k - 1) * 539.0 / 3.0); }

/// The dashed mean across the plot at row `y`.
void meanAt(GraphicsScreen& plot, int y) {
  // The style repeats every 16 pixels and is read from its highest bit: eight clear bits, four
  // set, four clear. That gives dashes on plot pixels 8 to 11, 24 to 27 and so on, which are
  // screen x 9 to 12 and 25 to 28.
  plot.drawLine(plotPixel(0, y), plotPixel(539, y), colour::none, 0x00F0);
}

/// Readings 1, 2, 1.5 and 1.25 in a window from 1 to 2: rows 379, 0, 190 and 284.
void fourFromOneToTwo(GraphicsScreen& plot) {
  // plotPoint sets where the first lineTo begins, and each lineTo continues from the point before,
  // so the readings have to be given in sample order. The row is (2 - value) * 379: 1.25 gives
  // 284.25, hence 284.
  plot.plotPoint(plotPixel(0, 379));
  plot.lineTo(plotPixel(fourAcross(2), 0), colour::none, solidStyle);
  plot.lineTo(plotPixel(fourAcross(3), 190), colour::none, solidStyle);
  plot.lineTo(plotPixel(539, 284), colour::none, solidStyle);
  meanAt(plot, 190);
}

// The last argument turns each case's name into part of the test's name, so a name must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FiveEdges, GraphEdgeTest,
    ::testing::Values(
        // A steady header: the window runs from 0 to 2; 1.5 is at row 379 / 4, 0.25 at 379 * 7 / 8, and 3
        // lies above the top, where its line is clipped.
        EdgeCase{"otherReadingsOfASteadyHeaderAtTheirHeight",
                 resultsFile({1.0, 1.5, 0.25, 3.0}, "   1.0000,   1.0000,   1.0000", "4,1"),
                 [](GraphicsScreen& plot) {
                   plot.plotPoint(plotPixel(0, 190));
                   plot.lineTo(plotPixel(fourAcross(2), 95), colour::none, solidStyle);
                   plot.lineTo(plotPixel(fourAcross(3), 332), colour::none, solidStyle);
                   // 3 belongs at (2 - 3) * 379 / 2 = -189.5, rounded to row -190. The end point
                   // stays off the plot and the drawing clips the line, so its slope inside is
                   // that of the full segment.
                   plot.lineTo(plotPixel(539, -190), colour::none, solidStyle);
                   meanAt(plot, 190);
                 },
                 " 1 ", " 1 ", "4", ""},
        // 999.9999 in a window from -1 to 1 is 189,500 rows above its top, -5000 far below its bottom: each
        // line leaves the plot on that side, where it crosses the edge.
        EdgeCase{"readingsBeyondTheWindowClippedOnTheirSide",
                 resultsFile({0.0, 999.9999, 0.0, -5000.0}, "  -1.0000,   0.0000,   1.0000", "4,1"),
                 [](GraphicsScreen& plot) {
                   // Interpolates the x at which a line meets row `edge`. From (0, 190) to (180,
                   // -189310) it meets row 0 at 180 * 190 / 189500 = 0.18, so at x 0. y1 and y2
                   // must differ.
                   auto crossing = [](double x1, double y1, double x2, double y2, double edge) {
                     return nearest(x1 + (x2 - x1) * (edge - y1) / (y2 - y1));
                   };
                   plot.plotPoint(plotPixel(0, 190));
                   plot.lineTo(plotPixel(crossing(0, 190, 180, -189310, 0), 0), colour::none, solidStyle);
                   // Needs a start of its own: the previous line was ended at its crossing near x
                   // 0, while this one enters the plot near x 359.
                   plot.drawLine(plotPixel(crossing(180, -189310, 359, 190, 0), 0), plotPixel(359, 190),
                                 colour::none, solidStyle);
                   plot.lineTo(plotPixel(crossing(359, 190, 539, 947690, 379), 379), colour::none,
                               solidStyle);
                   meanAt(plot, 190);
                 },
                 " 1 ", "-1 ", "4", ""},
        // The minimum is refused, and the fields behind it shift: the first reading is "Reserved3", 0. The
        // window spans the readings drawn, 0 to 3; the mean keeps its starting value, 0.
        EdgeCase{"unreadStatisticsGiveTheWindowOfTheReadings",
                 resultsFile({1.0, 3.0, 2.0}, "%1.0000,   1.5000,   3.0000", "4,1"),
                 [](GraphicsScreen& plot) {
                   // The four readings are 0, 1, 3 and 2, and the row is (3 - value) * 379 / 3:
                   // 379, then 252.67 to 253, 0, and 126.33 to 126.
                   plot.plotPoint(plotPixel(0, 379));
                   plot.lineTo(plotPixel(fourAcross(2), 253), colour::none, solidStyle);
                   plot.lineTo(plotPixel(fourAcross(3), 0), colour::none, solidStyle);
                   plot.lineTo(plotPixel(539, 126), colour::none, solidStyle);
                   meanAt(plot, 379);
                 },
                 " 3 ", " 0 ", "4",
                 "mevrak: MEVRAK.TXT: its minimum and maximum (line 4) could not be read; the plot spans its "
                 "readings\n"},
        EdgeCase{"crCrLfLineEndsEndOneLine",
                 textModeCopy(resultsFile({1.0, 2.0, 1.5, 1.25}, "   1.0000,   1.5000,   2.0000", "4,1")),
                 fourFromOneToTwo, " 2 ", " 1 ", "4", ""},
        // The count is refused, so the interval behind it is not read and the fields behind it shift: the
        // statistics are 1 (the interval), 1 and 1.5, and "Reserved3" is a first reading of 0. The five
        // readings there are drawn: rows 1137, 379, -379, 0, 190.
        EdgeCase{
            "aCountTooLargeIsDamaged",
            resultsFile({1.0, 2.0, 1.5, 1.25}, "   1.0000,   1.5000,   2.0000", "99999999999999999999,1"),
            [](GraphicsScreen& plot) {
              // Five readings divide the width into quarters of 134.75 pixels: x 0, 135, 270 (from
              // 269.5), 404 and 539.
              auto across = [](int k) { return nearest((k - 1) * 539.0 / 4.0); };
              // With a window from 1 to 1.5 the row is (1.5 - value) * 758. The shifted first
              // reading, 0, therefore starts at row 1137, far below the plot, and 2 lies at row
              // -379 above it; only the parts between the edges are seen.
              plot.plotPoint(plotPixel(0, 1137));
              plot.lineTo(plotPixel(across(2), 379), colour::none, solidStyle);
              plot.lineTo(plotPixel(across(3), -379), colour::none, solidStyle);
              plot.lineTo(plotPixel(across(4), 0), colour::none, solidStyle);
              plot.lineTo(plotPixel(539, 190), colour::none, solidStyle);
              meanAt(plot, 379);
            },
            " 1.5 ", " 1 ", "5",
            "mevrak: MEVRAK.TXT: the number of readings (line 3) is damaged; the graph counts the 5 readings "
            "the file holds\n"},
        EdgeCase{
            "aCountWithTextBehindItIsDamaged",
            resultsFile({1.0, 2.0, 1.5, 1.25}, "   1.0000,   1.5000,   2.0000", "1x,1"), fourFromOneToTwo,
            " 2 ", " 1 ", "4",
            "mevrak: MEVRAK.TXT: the number of readings (line 3) is damaged; the graph counts the 4 readings "
            "the file holds\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotScreenTest, FailedReadingsAreGapsThatNothingIsDrawnIntoOrOutOf) {
  // Covers a gap at the start and at the end, a gap of one and a gap of two, and a reading alone
  // between gaps.
  const std::vector<double> readings = {kNaN, 1.0, 3.0, kNaN, 2.0, kNaN, kNaN, 2.5, 1.0, kNaN};
  files.files["MEVRAK.TXT"] = resultsFile(readings, "   1.0000,   2.0000,   3.0000", "10,1");
  showGraph(program, view);
  // A reading stored as NaN is a regular entry of the file and must not reach the trap as an
  // error.
  EXPECT_EQ(control.lastError(), 0);
  GraphicsScreen expected = emptyPlot();
  auto at = [](int k, double value) {
    return plotPixel(static_cast<int>(std::nearbyint((k - 1) * 539.0 / 9.0)),
                     static_cast<int>(std::nearbyint((3.0 - value) * 379.0 / 2.0)));
  };
  // After a gap the line has to begin anew with a point. A lineTo here would connect it to the
  // last good reading across the gap.
  expected.plotPoint(at(2, 1.0));
  expected.lineTo(at(3, 3.0), colour::none, solidStyle);
  expected.plotPoint(at(5, 2.0));  // a lone reading between two gaps: a dot
  expected.plotPoint(at(8, 2.5));
  expected.lineTo(at(9, 1.0), colour::none, solidStyle);
  // The mean spans samples 1 to 10, although both of these failed: it follows the window and not
  // the readings.
  expected.drawLine(at(1, 2.0), at(10, 2.0), colour::none, 0x00F0);
  EXPECT_EQ(plotDifferences(expected), 0);
}

// A NaN minimum and maximum leave no value a place, so neither readings nor mean are drawn. The
// picture is still presented and waited on, and only the border remains in the plot.
TEST_F(PlotScreenTest, StatisticsWithoutAGoodReadingGiveAnEmptyPlotWithItsLabelsAndPanel) {
  files.files["MEVRAK.TXT"] = resultsFile({kNaN, kNaN, kNaN}, "NaN,NaN,NaN", "3,1");
  showGraph(program, view);
  EXPECT_EQ(display.operations, (std::vector<std::string>{"show", "present", "hide"}));
  EXPECT_EQ(plotDifferences(emptyPlot()), 0);
  EXPECT_TRUE(cellsShow(1, 69, " NaN "));
  EXPECT_TRUE(cellsShow(24, 69, " NaN "));
  EXPECT_TRUE(cellsShow(26, 27, "Min   : NaN"));
  EXPECT_TRUE(cellsShow(27, 27, "Mean  : NaN"));
  EXPECT_TRUE(cellsShow(28, 27, "Max   : NaN"));
  EXPECT_TRUE(cellsShow(29, 27, "Instr : TEKTRONIX,THS 720P"));
}

// A label has the 12 cells from column 69 to 80. With all its digits " 1.234567E-05 " needs 14 and
// would wrap from row 24 onto the axis row; with four decimals it takes exactly 12.
TEST_F(PlotScreenTest, LabelsTooLongForTheirColumnsAreWrittenWithFewerDigits) {
  files.files["MEVRAK.TXT"] = resultsFile({0, 0}, "-1.234567E-05,0,1.234567E-05", "2,1");
  showGraph(program, view);
  EXPECT_TRUE(cellsShow(1, 69, " 1.2346E-05 "));
  EXPECT_TRUE(cellsShow(24, 69, "-1.2346E-05 "));
  EXPECT_TRUE(cellsShow(25, 1, "1" + std::string(28, ' ') + "seconds"))
      << "nothing wrapped onto the axis row";
  EXPECT_TRUE(cellsShow(26, 27, "Min   :-1.234567E-05")) << "the panel keeps every digit";
}

TEST_F(PlotScreenTest, TheWaitEndsOnAKeyboardKeyOrAtTheEndOfInput) {
  files.files["MEVRAK.TXT"] = resultsFile({1.0, 2.0}, "   1.0000,   1.5000,   2.0000", "2,1");
  // Removes the key the fixture queued for the display, so that only the keyboard can end the
  // wait.
  display.input.clear();
  keys.press("x");
  showGraph(program, view);
  EXPECT_EQ(console.screenMode(), ScreenMode::text);
  // The second call gets no key at all; without the rule for ended input it would wait forever.
  keys.endInput();
  showGraph(program, view);
  EXPECT_EQ(console.screenMode(), ScreenMode::text) << "no key will come: the wait ends as if one came";
}

TEST_F(PlotScreenTest, AShortFileIsNotContinuedAndSaysHowManyReadingsItHolds) {
  struct Case {
    const char* counts;
    std::int32_t count;
  };
  // The second count is the largest 32-bit value: stepping the sample number past it would
  // overflow, and working through all the counted samples would take very long. Reading has to
  // stop at the file's end.
  for (Case c : {Case{"10,1", 10}, Case{"2147483647,1", 2147483647}}) {
    SCOPED_TRACE(c.counts);
    files.files["MEVRAK.TXT"] = resultsFile({1, 2, 3, 4, 5}, "   1.0000,   3.0000,   5.0000", c.counts);
    display.input.push_back(DisplayInput::key);
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    showGraph(program, view);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mevrak: MEVRAK.TXT holds 5 readings, not the " + std::to_string(c.count) +
                  " its header counts; the line ends at the last one\n");
    EXPECT_EQ(control.lastError(), error::inputPastEnd);
    // The pixel checks assume ten samples across the width.
    if (c.count != 10) continue;
    auto at = [](int k) { return 1 + nearest((k - 1) * 539.0 / 9.0); };
    int top = 1;  // the row of the maximum, 5
    EXPECT_EQ(frame(at(5), top), colour::white);
    // The readings rise from 1 to 5, so the last one held, sample 5 at x 241, lies in the top row.
    // If the line went on with the last value, it would run along this row to the right edge.
    for (int x = at(5) + 1; x <= 540; ++x) EXPECT_EQ(frame(x, top), colour::black) << x;
  }
}

TEST_F(PlotScreenTest, AKeyWhileTheReadingsAreDrawnEndsTheGraphView) {
  // Enough readings for the waiting key to be noticed while they are drawn. With the two readings
  // of the keyboard test above, the same key is left for the wait.
  std::vector<double> readings(5000, 1.0);
  files.files["MEVRAK.TXT"] = resultsFile(readings, "   0.0000,   1.0000,   2.0000", "5000,1");
  display.input.clear();
  keys.press("x");
  // The end of the program leaves showGraph as an exception, so neither the presentation nor the
  // return to the text screen is reached.
  EXPECT_THROW(showGraph(program, view), ProgramEnd);
  EXPECT_EQ(display.operations, std::vector<std::string>{"show"}) << "nothing presented";
}

TEST_F(PlotScreenTest, TheEndOfInputEndsTheWaitOnlyWhenTheDisplayHasNoKeysOfItsOwn) {
  files.files["MEVRAK.TXT"] = resultsFile({1.0, 2.0}, "   1.0000,   1.5000,   2.0000", "2,1");
  keys.endInput();
  // Two polls without a key come first. An empty queue afterwards shows that the ended keyboard
  // input did not cut the wait short.
  display.input = {DisplayInput::none, DisplayInput::none, DisplayInput::key};
  display.descriptor = 7;  // a window: its keys still come
  showGraph(program, view);
  EXPECT_TRUE(display.input.empty()) << "the wait lasted until the key in the window";
  display.input = {DisplayInput::none, DisplayInput::key};
  display.descriptor = -1;  // an image
  showGraph(program, view);
  // Both entries are still queued, so the display was not even asked for a key.
  EXPECT_EQ(display.input.size(), 2u) << "no key will come: the wait ended at once";
}

/// Every `every`th reading line of a results file with the same value in more digits than the common line
/// holds, so that the field rules read it between runs of common lines.
std::string withLongerReadingLines(const std::string& file, std::size_t every) {
  // Has to match the number of lines resultsFile writes before the first reading.
  constexpr std::size_t kHeaderLines = 8;
  std::string longer;
  std::size_t line = 0;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t end = file.find("\r\n", at);
    // A last line without a line end reaches to the end of the file; the substr below then adds
    // nothing and the loop ends.
    if (end == std::string::npos) end = file.size();
    std::string text = file.substr(at, end - at);
    // With `every` 97 this picks the 97th reading line, the 194th and so on. The check for a
    // decimal point keeps NaN lines as they are, since digits appended to them would no longer
    // spell a failed reading.
    if (line >= kHeaderLines && (line - kHeaderLines) % every == every - 1 &&
        text.find('.') != std::string::npos)
      text += "000000000000";
    longer += text + file.substr(end, 2);
    at = end + 2;
    ++line;
  }
  return longer;
}

TEST_F(PlotScreenTest, RandomFilesOfManySizesDrawThePixelsOfEverySegment) {
  // The fixed seed repeats the same files from run to run. The distributions' algorithms are left
  // to the standard library, so another library may draw different values from it.
  std::mt19937 random(6);
  std::normal_distribution<double> step(0, 0.05);
  std::uniform_real_distribution<double> unit(0, 1);
  // No key will come: each wait ends once the picture is shown, and no key ends a drawing.
  display.input.clear();
  keys.endInput();
  // 2 is the least that gives a line, 539 and 541 lie on either side of the plot's 540 columns,
  // and 60,000 puts about 111 readings into one column.
  for (int count : {2, 3, 539, 541, 1'500, 60'000}) {
    std::vector<double> readings;
    double value = 1.5;
    for (int k = 0; k < count; ++k) {
      // Some failed readings, some in runs: gaps of one and of several.
      bool failed =
          unit(random) < 0.03 || (!readings.empty() && std::isnan(readings.back()) && unit(random) < 0.5);
      // The walk also moves on during a failed reading, so the line resumes at another height
      // behind a gap.
      value += step(random);
      readings.push_back(failed ? std::numeric_limits<double>::quiet_NaN() : value);
    }
    // The header's range leaves some readings outside: they are clipped.
    files.files["MEVRAK.TXT"] = withLongerReadingLines(
        resultsFile(readings, "   1.0000,   1.5000,   2.0000", std::to_string(count) + ",1"), 97);
    showGraph(program, view);

    // Unlike the other pictures this one uses the window mapping of GraphicsScreen, with one
    // segment for each pair of neighbouring readings. The test is thus about showGraph yielding
    // the same pixels as that plain drawing, whatever the number of readings per column.
    GraphicsScreen segments;
    segments.switchOn();
    segments.setViewport({1, 1}, {540, 380}, colour::none, colour::lightGrey);
    segments.setWindow({1, 1.0f}, {static_cast<float>(count), 2.0f});
    bool afterReading = false;
    for (int k = 1; k <= count; ++k) {
      // A failed reading clears the flag, so the next good one starts a new stretch.
      if (std::isnan(readings[k - 1])) {
        afterReading = false;
        continue;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%9.4f", readings[k - 1]);
      // Going through the same four-decimal text gives the value the file holds; the raw double
      // could round to a neighbouring pixel. The zeros added to the longer lines do not change it.
      GraphPoint point{static_cast<float>(k), std::strtof(text, nullptr)};
      // exchange returns the old flag and sets it in one go: false for the first reading of a
      // stretch, which becomes a point, and true for those that follow, which are joined by a
      // line.
      if (std::exchange(afterReading, true)) {
        segments.lineTo(point, colour::none, solidStyle);
      } else {
        segments.plotPoint(point);
      }
    }
    segments.drawLine({1, 1.5f}, {static_cast<float>(count), 1.5f}, colour::none, 0x00F0);
    for (int y = 0; y <= 381; ++y) {
      for (int x = 0; x <= 541; ++x)
        ASSERT_EQ(frame(x, y), segments.pixel(x, y)) << count << ": " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace mevrak
