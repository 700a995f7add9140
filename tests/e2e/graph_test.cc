// The graph view of the built mevrak, seen through the PNG image it writes.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "graph/graphics_screen.h"
#include "tests/e2e/harness.h"
#include "tests/kit/png_image.h"
#include "tests/kit/x_server.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

// std::nearbyint follows the current rounding mode, by default halves to even: 189.5 gives 190 and
// 269.5 gives 270. The expected mid-height and middle column in these tests depend on that.
int nearest(double value) { return static_cast<int>(std::nearbyint(value)); }

/// The simulator's default identity, as long as a real THS 720P's.
constexpr char kIdentity[] = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05";
/// The panel's last row with that identity, cut at the row's end.
constexpr char kLastPanelRow[] =
    "Stop time  : 09:31:55     Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1";

/// A results file in the program's own format.
std::string resultsFile(const std::vector<float>& readings, const std::string& statistics, int interval) {
  // The header's lines end in CR LF, whatever the platform. The line-feed test strips the CRs from
  // this text to make its second file.
  std::string bytes = "\"0.96\",\"" + std::string(kIdentity) +
                      "\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:31:55\"\r\n";
  // Gives for example "100,2" for 100 readings at 2 seconds. The short-file test searches for this
  // text to change the count, so a new layout here must be carried over there.
  bytes += std::to_string(readings.size()) + "," + std::to_string(interval) + "\r\n";
  bytes += statistics + "\r\n\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  for (float reading : readings) {
    char line[32];
    // Width 9 with four decimals turns 1.5 into three blanks and "1.5000". Finer digits are lost,
    // so a test that recomputes positions must start from readings already rounded to four
    // decimals.
    std::snprintf(line, sizeof line, "%9.4f\r\n", reading);
    bytes += line;
  }
  return bytes;
}

/// Draws text cells into the expected frame.
void cells(GraphicsScreen& screen, int row, int column, const std::string& text) {
  // Rows and columns count from 1. The cast through unsigned char keeps bytes above 127 from
  // turning into negative character numbers.
  for (std::size_t i = 0; i < text.size(); ++i) {
    screen.drawCell(row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]));
  }
}

/// Whether the image shows `text` in the cells from `column` on, glyph by glyph.
bool cellsShown(const std::vector<int>& shown, int row, int column, const std::string& text) {
  // Only the text is drawn on this fresh screen, so the comparison covers the background inside
  // the cells as well as the strokes of the glyphs.
  GraphicsScreen expected;
  expected.switchOn();
  cells(expected, row, column, text);
  // A cell is 8 pixels wide and 16 high. Row 29 covers y 448 to 463, and three characters from
  // column 69 cover x 544 to 567.
  for (int y = 16 * (row - 1); y < 16 * row; ++y) {
    for (int x = 8 * (column - 1); x < 8 * (column - 1 + static_cast<int>(text.size())); ++x) {
      // The index is not checked here: the caller must have made sure that the image holds 640 by
      // 480 values.
      if (shown[y * 640 + x] != expected.pixel(x, y)) return false;
    }
  }
  return true;
}

// Builds a run in the temporary directory, so "-FNAME.TXT" and the default MEVRAK.TXT are found
// there. Tests that need another display or another input overwrite those fields afterwards.
RunRequest graphRequest(const TempDir& dir, const std::string& image, std::vector<std::string> arguments) {
  RunRequest request;
  request.arguments = std::move(arguments);
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_DISPLAY=png:" + image};
  request.input = InputKind::bytes;
  // One key for the wait that follows the drawing. The harness closes the pipe once it is sent, so
  // the program then sees the end of its input.
  request.inputBytes = "k";
  return request;
}

/// The environment of a program shown in the test's own display server: it never sees the developer's
/// display, only this one.
std::vector<std::string> inTheVirtualDisplay() {
  // ProgramRun takes DISPLAY out of the inherited environment, so it has to be handed over by name
  // here.
  std::vector<std::string> environment = {"MEVRAK_DISPLAY=window"};
  // DISPLAY must be set by now, because a null from std::getenv cannot be appended to a string.
  // The tests therefore call this only after asserting that their VirtualServer runs.
  environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
  environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS);
  return environment;
}

/// The id of the program's window, once it is there (10 s at most); empty when none came.
std::string windowOnceItComes() { return windowNamed("^mevrak$"); }

TEST(GraphImageTest, HundredReadingsFromOneToTwoAreDrawnToThePixel) {
  TempDir dir;
  std::vector<float> readings;
  // The readings are rounded to the four decimals the file keeps, so the floats used for the
  // expected line match those the program reads back. The second one is 1 + 1/99, rounded to
  // 1.0101.
  for (int k = 0; k < 100; ++k)
    readings.push_back(static_cast<float>(std::nearbyint((1.0 + k / 99.0) * 1e4) / 1e4));
  // The minimum, mean and maximum are written by hand in the header. The interval of 2 seconds
  // makes the time axis end at 100 * 2 = 200.
  writeFileBytes(dir.file("RISING.TXT"), resultsFile(readings, "   1.0000,   1.5000,   2.0000", 2));
  std::string image = dir.file("graph.png");
  RunResult result = runProgram(graphRequest(dir, image, {"-O", "-FRISING.TXT"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<int> shown = colourNumbers(image);
  ASSERT_EQ(shown.size(), 640u * 480u) << "a 640 by 480 palette image";

  // The expected picture, placed by the layout's own formulas on a screen whose window is off, so the mapping
  // is checked independently.
  GraphicsScreen expected;
  expected.switchOn();
  // The plot covers x 1 to 540 and y 1 to 380. Its light grey border lies one pixel outside, at 0
  // and at 541 and 381, which the corner checks at the end use.
  expected.setViewport({1, 1}, {540, 380}, colour::none, colour::lightGrey);
  // Positions are relative to the viewport. Reading 1 lies at x 0 and reading 100 at x 539; the
  // value 2.0 is on row 0 and 1.0 on row 379. Reading 50 gives 49 * 539 / 99 = 266.8, so x 267.
  auto at = [](int k, float value) {
    return GraphPoint{static_cast<float>(nearest((k - 1) * 539.0 / 99.0)),
                      static_cast<float>(nearest((2.0 - value) * 379.0))};
  };
  // The first point gives the first lineTo its starting place, so it has to come before the loop.
  expected.plotPoint(at(1, readings[0]));
  for (int k = 2; k <= 100; ++k) expected.lineTo(at(k, readings[k - 1]), colour::none, solidStyle);
  // The style is used from its highest bit: 0x00F0 is eight pixels off, four on, four off. The
  // line starts at screen x 1, so the first dash covers x 9 to 12 and x 13 is dark again, as
  // checked below. The mean lies on screen row 1 + 190 = 191.
  expected.drawLine(at(1, 1.5f), at(100, 1.5f), colour::none, 0x00F0);
  // Column 69 begins at x 544, just right of the border at 541. The maximum stands beside the top
  // of the plot and the minimum beside its bottom.
  cells(expected, 1, 69, " 2 ");
  cells(expected, 24, 69, " 1 ");
  cells(expected, 25, 1, "1");
  cells(expected, 25, 30, "seconds");
  // The five characters fill columns 64 to 68 and end at x 543, so the last time is right-aligned
  // under the end of the plot.
  cells(expected, 25, 64, "  200");
  cells(expected, 26, 1, "Start date : 12-22-2026   Min   : 1              # of samples    : 100");
  cells(expected, 27, 1, "Start time : 09:30:15     Mean  : 1.5            Sample interval : 2 sec");
  cells(expected, 28, 1, "Stop date  : 12-22-2026   Max   : 2");
  cells(expected, 29, 1, kLastPanelRow);

  int differing = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      // The count goes up only when the pixels differ, because && stops before it otherwise. The
      // first five are named, and a wholly wrong picture does not flood the log with 307200
      // messages.
      if (shown[y * 640 + x] != expected.pixel(x, y) && ++differing <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << shown[y * 640 + x] << ", not "
                      << expected.pixel(x, y);
      }
    }
  }
  EXPECT_EQ(differing, 0);
  // The border and the mean's dashes, as plain facts about the picture.
  EXPECT_EQ(shown[0], colour::lightGrey);
  EXPECT_EQ(shown[381 * 640 + 541], colour::lightGrey);
  for (int x = 9; x <= 12; ++x) EXPECT_EQ(shown[191 * 640 + x], colour::white);
  EXPECT_EQ(shown[191 * 640 + 13], colour::black);
}

// A FIFO without a writer blocked the open for ever, and a link to a device like /dev/zero spun at a whole
// core; each is refused at once now.
TEST(GraphImageTest, AFileThatIsNoResultsFileGetsNoPictureAndStatusFour) {
  // make prepares DATA.TXT and returns false where the system does not allow it, which skips the
  // case. said is the beginning of the reason expected after the file's name.
  struct Case {
    const char* name;
    std::function<bool(const std::string& path)> make;
    const char* said;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) { return true; }, "No such file or directory"},
      {"empty", [](const std::string& path) { return writeFileBytes(path, ""), true; }, "the file is empty"},
      {"sample file", [](const std::string& path) { return writeFileBytes(path, "   0.5878\r\n"), true; },
       "it is no results file"},
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
       "it is a FIFO, not a regular file"},
      {"link to a device",
       [](const std::string& path) {
         // Numbers 1 and 5 are those of /dev/zero on Linux. The node lies beside DATA.TXT, which
         // becomes a link to it, so the program has to look at the target and not at the link.
         // Making a device node needs privileges that an ordinary user lacks.
         return ::mknod((path + ".zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0 &&
                ::symlink((path + ".zero").c_str(), path.c_str()) == 0;
       },
       "it is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.make(dir.file("DATA.TXT"))) continue;  // mknod refused here
    std::string image = dir.file("graph.png");
    RunRequest request = graphRequest(dir, image, {"-O", "-FDATA.TXT"});
    // A program that blocks in the open or reads without end is killed after 10 seconds and
    // reported as timed out, which fails the status check below.
    request.timeout = Milliseconds(10000);
    RunResult result = runProgram(request);
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
    // rfind with position 0 equal to 0 means "starts with", so whatever follows the reason is left
    // open.
    EXPECT_EQ(result.standardError.rfind(std::string("mevrak: no graph of DATA.TXT: ") + c.said, 0), 0u)
        << result.standardError;
    EXPECT_FALSE(pathExists(image)) << "no picture";
  }
}

TEST(GraphImageTest, AShortFileEndsItsLineAtItsLastReadingAndSaysSo) {
  TempDir dir;
  std::string bytes = resultsFile({1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, "   1.0000,   3.0000,   5.0000", 1);
  // Only the three characters "5,1" are replaced, so the CR LF stays. The new count is the largest
  // 32-bit signed integer, which would also bring out an overflow or a huge allocation based on
  // the header.
  bytes.replace(bytes.find("5,1\r\n"), 3, "2147483647,1");
  writeFileBytes(dir.file("SHORT.TXT"), bytes);
  std::string image = dir.file("graph.png");
  RunResult result = runProgram(graphRequest(dir, image, {"-O", "-FSHORT.TXT"}));
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_EQ(
      result.standardError,
      "mevrak: SHORT.TXT holds 5 readings, not the 2147483647 its header counts; the line ends at the last "
      "one\n");
  std::vector<int> shown = colourNumbers(image);
  ASSERT_EQ(shown.size(), 640u * 480u);
  // The last reading is the maximum, 5, so a line drawn on past it would run along the plot's top
  // row, y 1. The horizontal scale follows the header's count: 4 * 539 / 2147483646 rounds to 0,
  // so all five readings fall on x 1. Checking from x 3 leaves a little room.
  for (int x = 3; x <= 540; ++x) EXPECT_EQ(shown[1 * 640 + x], colour::black) << x << ": nothing invented";
}

// dos2unix or an editor leaves LF line ends: the picture is the same.
TEST(GraphImageTest, AFileWithLineFeedLineEndsDrawsAsTheFileTheProgramWrote) {
  TempDir dir;
  std::string bytes = resultsFile({1.0f, 3.0f, 2.0f}, "   1.0000,   2.0000,   3.0000", 1);
  writeFileBytes(dir.file("CRLF.TXT"), bytes);
  std::string lineFeeds;
  for (char c : bytes)
    if (c != '\r') lineFeeds += c;
  writeFileBytes(dir.file("LF.TXT"), lineFeeds);
  // The CR LF file gives the reference picture. A failure of this run shows up in the size check
  // on its image.
  RunResult original = runProgram(graphRequest(dir, dir.file("crlf.png"), {"-O", "-FCRLF.TXT"}));
  RunResult changed = runProgram(graphRequest(dir, dir.file("lf.png"), {"-O", "-FLF.TXT"}));
  EXPECT_TRUE(changed.end.exitedWith(0)) << changed.end << changed.standardError;
  std::vector<int> expected = colourNumbers(dir.file("crlf.png"));
  ASSERT_EQ(expected.size(), 640u * 480u);
  EXPECT_TRUE(colourNumbers(dir.file("lf.png")) == expected);
}

// As root, the rename once replaced the system's /dev/null with the picture.
TEST(GraphImageTest, AnImageNameThatIsNoRegularFileIsRefusedBeforeAnythingIsDrawn) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 2.0f}, "   1.0000,   1.5000,   2.0000", 1));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A node of the test's own with the numbers of /dev/null, 1 and 3, so nothing here touches the
  // system's device. Where mknod is refused, only the FIFO is tried.
  bool device = ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const char* name : {"fifo", "null"}) {
    if (!device && std::string(name) == "null") continue;
    SCOPED_TRACE(name);
    RunResult result = runProgram(graphRequest(dir, dir.file(name), {"-O"}));
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << result.end;
    EXPECT_EQ(result.standardError,
              "mevrak: the graph image " + dir.file(name) + " cannot be written: " + dir.file(name) + " is " +
                  (device && name[0] == 'n' ? "a device" : "a FIFO") + ", not a regular file\n");
    // From here on the name status means this structure, not the function that converts an
    // ExitStatus, so the exit check has to stand above it.
    struct stat status {};
    // lstat looks at the name itself, so a link put in place of the FIFO or device would not be
    // followed.
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode)) << "left as it was";
  }
}

TEST(GraphImageTest, DisplaySettingsThatCannotWorkAreFailures) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 2.0f}, "   1.0000,   1.5000,   2.0000", 1));
  // The folder "missing" does not exist, so the setting is well formed but the image cannot be
  // made. That is resultsNotMade, while the unknown setting below is refused.
  RunRequest request = graphRequest(dir, dir.file("missing/graph.png"), {"-O"});
  RunResult unwritable = runProgram(request);
  EXPECT_TRUE(unwritable.end.exitedWith(status(ExitStatus::resultsNotMade))) << unwritable.end;
  request.environment = {"MEVRAK_DISPLAY=x11"};
  RunResult unknown = runProgram(request);
  EXPECT_TRUE(unknown.end.exitedWith(status(ExitStatus::refused))) << unknown.end;
  EXPECT_EQ(unknown.standardError,
            "mevrak: MEVRAK_DISPLAY=x11 is not window, terminal[:FORM], png:FILE or none\n");
}

// SDL fell back to a driver that shows nothing: the graph seemed shown, to nobody.
TEST(GraphImageTest, ADisplayServerThatCannotBeReachedIsSaidAndTheTextScreenIsShown) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 2.0f}, "   1.0000,   1.5000,   2.0000", 1));
  RunRequest request = graphRequest(dir, dir.file("graph.png"), {"-O"});
  // Assigning the list drops the png: setting, which leaves the choice of display to the program.
  // The display number is one where no server is expected to listen.
  request.environment = {"DISPLAY=:64998", std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS};
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_NE(result.standardError.find("mevrak: no window could be opened ("), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("DISPLAY=:64998); the graph is shown as text"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("Instr : TEKTRONIX,THS 720P"), std::string::npos)
      << result.standardOutput;
}

TEST(GraphImageTest, AfterAResultsFileThatCouldNotBeMadeNoGraphIsShown) {
  TempDir dir;
  // The results file's folder goes away during the run.
  std::filesystem::create_directory(dir.file("LATER"));
  SimInstrument sim(dir, {"--no-pace", "--source", "constant:3"});
  ASSERT_TRUE(sim.started());
  std::string image = dir.file("graph.png");
  RunRequest request = graphRequest(dir, image, {"-N2", "-I1", "-G", "-FLATER/R.TXT"});
  request.environment.push_back("MEVRAK_COM1=" + sim.linkPath());
  // graphRequest's key would end the logging at once, as any key does. With emptyPipe the harness
  // ignores inputBytes and keeps the pipe open, so the run goes to its second reading.
  request.input = InputKind::emptyPipe;
  ProgramRun run(request);
  // The first reading is on the screen and the second is due a second later; the folder has to go
  // in between.
  ASSERT_TRUE(run.waitForOutput(" 1 "));
  // std::filesystem::remove takes away an empty directory only and throws otherwise, so this also
  // shows that no results file has been put there yet.
  std::filesystem::remove(dir.file("LATER"));
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::resultsNotMade))) << result.end;
  EXPECT_NE(result.standardError.find("not written"), std::string::npos) << result.standardError;
  EXPECT_EQ(result.standardError.find("no graph of"), std::string::npos) << "no graph was even tried";
  EXPECT_FALSE(pathExists(image));
}

TEST(GraphImageTest, OnATerminalTheImageIsWrittenBeforeTheKeyAndTheTerminalIsRestored) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 3.0f, 2.0f}, "   1.0000,   2.0000,   3.0000", 1));
  std::string image = dir.file("graph.png");
  RunRequest request = graphRequest(dir, image, {"-O"});
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  ProgramRun run(request);
  // Waits 200 * 50 ms, 10 seconds at most.
  for (int waited = 0; !pathExists(image) && waited < 200; ++waited) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(pathExists(image)) << "the image comes when the key wait begins";
  // The image is read as soon as its name appears, so it must already be complete at that moment.
  EXPECT_EQ(colourNumbers(image).size(), 640u * 480u);
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  ASSERT_TRUE(result.terminalSettingsBefore && result.terminalSettingsAfter);
  // c_lflag holds the echo and line-editing flags, the ones a wait for a single key has to change.
  EXPECT_EQ(result.terminalSettingsBefore->c_lflag, result.terminalSettingsAfter->c_lflag);
}

TEST(GraphImageTest, AfterLoggingTheGraphOfTheNewFileIsShownWithItsTopRowAndEveryReading) {
  struct Case {
    const char* source;
    // Reading 2 of 3 lies at 539 / 2 = 269.5, rounded to 270, plus the plot's left edge at 1: x
    // 271.
    std::vector<ScreenPixel> readings;  ///< where readings 1 to 3 are
    const char* maximum;
  };
  // Readings 1, 2, 3 span the plot from the bottom left to the top right; a steady signal is a flat line at
  // mid-height (1 + 379 / 2 rounded to even).
  const Case cases[] = {
      {"ramp:1:1", {{1, 380}, {271, 191}, {540, 1}}, " 3 "},
      {"constant:1.5", {{1, 191}, {271, 191}, {540, 191}}, " 1.5 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir dir;
    SimInstrument sim(dir, {"--no-pace", "--source", c.source});
    ASSERT_TRUE(sim.started());
    std::string image = dir.file("graph.png");
    RunRequest request = graphRequest(dir, image, {"-N3", "-I1", "-G"});
    request.environment.push_back("MEVRAK_COM1=" + sim.linkPath());
    request.input = InputKind::emptyPipe;
    ProgramRun run(request);
    // Waits 300 * 50 ms, 15 seconds, because the logging of three readings at one-second intervals
    // comes before the image.
    for (int waited = 0; !pathExists(image) && waited < 300; ++waited) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pathExists(image)) << "the graph follows the run";
    run.sendKeys("x");
    RunResult result = run.finish();
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    std::vector<int> shown = colourNumbers(image);
    ASSERT_EQ(shown.size(), 640u * 480u);
    // ASSERT ends the test at the first missing border pixel instead of reporting up to 542 of
    // them.
    for (int x = 0; x <= 541; ++x) ASSERT_EQ(shown[x], colour::lightGrey) << "the top border at " << x;
    for (ScreenPixel reading : c.readings) EXPECT_EQ(shown[reading.y * 640 + reading.x], colour::white);
    // The maximum label where it belongs, and the panel's last row cut at the row's end.
    EXPECT_TRUE(cellsShown(shown, 1, 69, c.maximum));
    EXPECT_TRUE(cellsShown(shown, 29, 1, "Stop time  : "));
    // Columns 14 to 21 hold the time of this run and are left out. The text from column 27 is 54
    // characters long and so ends exactly at column 80.
    EXPECT_TRUE(cellsShown(shown, 29, 27, "Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1"));
  }
}

TEST(GraphTextScreenTest, WithoutAGraphicsScreenThePanelKeepsItsRowsAndEndsWithALineEnd) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 3.0f, 2.0f}, "   1.0000,   2.0000,   3.0000", 1));
  RunRequest request;
  request.arguments = {"-O"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_DISPLAY=none"};
  // The input is at its end from the start, so the program must finish without a key.
  request.input = InputKind::devNull;
  RunResult result = runProgram(request);
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::vector<std::string> lines = linesOf(result.standardOutput);
  // linesOf also fails the test when anything follows the last CR LF, and that is how the final
  // line end is checked.
  ASSERT_EQ(lines.size(), 5u) << result.standardOutput;
  EXPECT_EQ(lines[3], "Stop date  : 12-22-2026   Max   : 3");
  EXPECT_EQ(lines[4], kLastPanelRow);
}

TEST(GraphWindowTest, TheWindowShowsThePixelsOfTheImageAndAKeyInItEndsTheWait) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"),
                 resultsFile({1.0f, 3.0f, 2.0f, 2.5f}, "   1.0000,   2.1250,   3.0000", 5));
  std::string image = dir.file("graph.png");
  // The PNG of the same results file is the reference for the window. It is made first and needs
  // no display server.
  RunResult drawn = runProgram(graphRequest(dir, image, {"-O"}));
  std::vector<int> expected = colourNumbers(image);
  ASSERT_EQ(expected.size(), 640u * 480u) << drawn.standardError;

  VirtualServer server;
  ASSERT_TRUE(server.running());
  RunRequest request = graphRequest(dir, image, {"-O"});
  request.environment = inTheVirtualDisplay();
  // The pipe stays open and empty, so only the key sent to the window can end the wait.
  request.input = InputKind::emptyPipe;
  ProgramRun run(request);
  std::string window = windowOnceItComes();
  ASSERT_FALSE(window.empty()) << "no window came";
  // The frame is drawn once the key wait begins; look until it is there.
  std::string shown;
  // -1 means that no capture of the right size has been compared yet, so the final check also
  // fails when none arrives.
  int wrong = -1;
  for (int attempt = 0; attempt < 50 && wrong != 0; ++attempt) {
    std::this_thread::sleep_for(100ms);
    shown = commandOutput("import -window " + window + " -depth 8 rgb:-");
    // A capture is three bytes for each of 1280 by 960 pixels, 3686400 in all. Any other length,
    // such as nothing from a failed command, is tried again.
    if (shown.size() != 1280u * 960 * 3) continue;
    wrong = 0;
    for (int y = 0; y < 960; ++y) {
      for (int x = 0; x < 1280; ++x) {
        // Each image pixel covers two by two window pixels: window pixel 5,3 belongs to image
        // pixel 2,1.
        const PaletteEntry& entry = vgaPalette[expected[(y / 2) * 640 + x / 2]];
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(shown.data()) + (y * 1280 + x) * 3;
        if (rgb[0] != eightBitLevel(entry.red) || rgb[1] != eightBitLevel(entry.green) ||
            rgb[2] != eightBitLevel(entry.blue)) {
          ++wrong;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "the window, scaled by 2, differs from the image in that many pixels";
  commandOutput("xdotool key --window " + window + " a");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
}

// Started from a launcher or a script, standard input is at its end at once: the window stays all the same,
// until a key in it.
TEST(GraphWindowTest, AtTheEndOfInputTheWindowStaysUntilAKeyInIt) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 3.0f, 2.0f}, "   1.0000,   2.0000,   3.0000", 5));
  VirtualServer server;
  ASSERT_TRUE(server.running());
  RunRequest request = graphRequest(dir, dir.file("graph.png"), {"-O"});
  request.environment = inTheVirtualDisplay();
  request.input = InputKind::devNull;
  ProgramRun run(request);
  std::string window = windowOnceItComes();
  ASSERT_FALSE(window.empty()) << "no window came";
  // Gives a program that takes the end of input for a key the time to close its window.
  std::this_thread::sleep_for(500ms);
  // Searches directly instead of through windowNamed, so a window that has gone is not waited for.
  EXPECT_FALSE(commandOutput("xdotool search --name '^mevrak$' 2>/dev/null").empty()) << "the window stays";
  commandOutput("xdotool key --window " + window + " a");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
}

TEST(GraphWindowTest, ADisplayServerThatGoesAwayLeavesTheTerminalRestored) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), resultsFile({1.0f, 3.0f, 2.0f}, "   1.0000,   2.0000,   3.0000", 1));
  VirtualServer server;
  ASSERT_TRUE(server.running());
  RunRequest request = graphRequest(dir, dir.file("graph.png"), {"-O"});
  request.environment = inTheVirtualDisplay();
  // Input and output are both the pseudo-terminal, so its settings can be compared before and
  // after the run.
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  ProgramRun run(request);
  ASSERT_FALSE(windowOnceItComes().empty()) << "no window came";
  // The server goes while the window is open and no key has been sent, so the program ends through
  // its error path and still has to put the terminal back.
  server.stop();
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::fatalError))) << result.end << result.standardError;
  expectRestored(result);
}

}  // namespace
}  // namespace mevrak::e2e
