// The live picture of the built mevrak while it logs from ths-sim: the PNG it replaces after each reading,
// and the window under a virtual X server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "graph/graphics_screen.h"
#include "tests/e2e/harness.h"
#include "tests/kit/png_image.h"
#include "tests/kit/window_close.h"
#include "tests/kit/x_server.h"

namespace mevrak::e2e {
namespace {

using namespace std::chrono_literals;

/// Replies whose readings the results file's picture holds exactly, with a rise, a fall, a repeat and a
/// failed reading (a gap).
constexpr const char* kReplies = "1.25\n3.5\n2\n2\nNO READING\n0.75\n4.125\n";
constexpr int kReadings = 7;

/// Whether the text cells of `row` from `column` on show `text` in `image`.
bool cellsShow(const std::vector<int>& image, int row, int column, const std::string& text) {
  GraphicsScreen expected;
  expected.switchOn();
  for (std::size_t i = 0; i < text.size(); ++i)
    expected.drawCell(row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]));
  for (int y = 16 * (row - 1); y < 16 * row; ++y) {
    for (int x = 8 * (column - 1); x < 8 * (column - 1 + static_cast<int>(text.size())); ++x) {
      if (image[y * 640 + x] != expected.pixel(x, y)) return false;
    }
  }
  return true;
}

/// The plot area with its border: the pixels from (0, 0) to (541, 381).
std::vector<int> plotArea(const std::vector<int>& image) {
  std::vector<int> area;
  for (int y = 0; y <= 381; ++y) {
    for (int x = 0; x <= 541; ++x) area.push_back(image[y * 640 + x]);
  }
  return area;
}

/// A logging run of the values against a fresh ths-sim in `dir`.
RunRequest loggingRequest(const TempDir& dir, const SimInstrument& sim, std::vector<std::string> arguments) {
  RunRequest request;
  request.arguments = std::move(arguments);
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_COM1=" + sim.linkPath()};
  request.input = InputKind::emptyPipe;
  return request;
}

/// A logging run to its end with MEVRAK_LIVE=`setting`.
RunResult liveRun(const TempDir& dir, const SimInstrument& sim, const std::string& setting,
                  std::vector<std::string> arguments) {
  RunRequest request = loggingRequest(dir, sim, std::move(arguments));
  request.environment.push_back("MEVRAK_LIVE=" + setting);
  return runProgram(request);
}

/// The sim sends the replies from a file in `dir`, with its default identity.
std::vector<std::string> simOptions(const TempDir& dir) {
  writeFileBytes(dir.file("replies"), kReplies);
  return {"--no-pace", "--replies-file", dir.file("replies")};
}

TEST(LivePngTest, EachReadingLeavesAWholePictureAndTheLastIsTheGraphOfTheFile) {
  TempDir dir;
  SimInstrument sim(dir, simOptions(dir));
  ASSERT_TRUE(sim.started());
  const std::string live = dir.file("live.png");
  RunRequest request = loggingRequest(dir, sim, {"-N" + std::to_string(kReadings), "-I1"});
  request.environment.push_back("MEVRAK_LIVE=png:" + live);
  ProgramRun run(request);

  // Every look at the file finds a whole image; each count of readings shows up in the panel.
  int count = 0;
  std::vector<int> last;
  bool allWhole = true;
  for (int look = 0; look < 2000 && count < kReadings; ++look) {
    std::this_thread::sleep_for(5ms);
    if (!pathExists(live)) continue;
    std::vector<int> image = colourNumbers(live);
    if (image.size() != 640u * 480u) {
      allWhole = false;
      continue;
    }
    if (cellsShow(image, 26, 50, "# of samples    : " + std::to_string(count + 1))) ++count;
    last = image;
  }
  EXPECT_TRUE(allWhole) << "a look at the file found a partial image";
  EXPECT_EQ(count, kReadings) << "a picture after each reading";
  RunResult result = run.finish();
  ASSERT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardError, "");
  ASSERT_NE(readFileBytes(dir.file("MEVRAK.TXT")).value_or("").find("\r\nNaN\r\n"), std::string::npos)
      << "a failed reading is in the file";
  std::vector<int> finalPicture = colourNumbers(live);
  ASSERT_EQ(finalPicture.size(), 640u * 480u);

  // The console's bytes are those of the same run without the live picture.
  TempDir plainDir;
  SimInstrument plainSim(plainDir, simOptions(plainDir));
  ASSERT_TRUE(plainSim.started());
  RunResult plain = runProgram(loggingRequest(plainDir, plainSim, {"-N" + std::to_string(kReadings), "-I1"}));
  ASSERT_TRUE(plain.end.exitedWith(0)) << plain.end;
  EXPECT_EQ(result.standardOutput, plain.standardOutput);

  // The graph of the run's file has the plot area of the last live picture.
  RunRequest graph;
  graph.arguments = {"-O"};
  graph.workingDirectory = dir.path();
  graph.environment = {"MEVRAK_DISPLAY=png:" + dir.file("graph.png")};
  graph.input = InputKind::devNull;
  RunResult drawn = runProgram(graph);
  ASSERT_TRUE(drawn.end.exitedWith(0)) << drawn.end << drawn.standardError;
  std::vector<int> fileGraph = colourNumbers(dir.file("graph.png"));
  ASSERT_EQ(fileGraph.size(), 640u * 480u);
  EXPECT_TRUE(plotArea(finalPicture) == plotArea(fileGraph));
  EXPECT_TRUE(plotArea(last) == plotArea(fileGraph)) << "the last picture seen during the run";
}

TEST(LivePngTest, ASettingThatCannotWorkIsRefusedBeforeTheInstrumentIsTouched) {
  TempDir dir;
  ::mkdir(dir.file("folder").c_str(), 0755);
  struct Case {
    std::string setting;
    std::string says;
  };
  for (const Case& refused : {Case{"screen", "MEVRAK_LIVE=screen is not window or png:FILE"},
                              Case{"png:", "MEVRAK_LIVE=png: is not window or png:FILE"},
                              Case{"png:" + dir.file("folder"), ", not a regular file"},
                              Case{"png:/dev/null", ", not a regular file"}}) {
    SimInstrument sim(dir, simOptions(dir));
    ASSERT_TRUE(sim.started());
    RunResult result = liveRun(dir, sim, refused.setting, {"-N2", "-I1"});
    EXPECT_TRUE(result.end.exitedWith(status(ExitStatus::refused))) << refused.setting << ": " << result.end;
    EXPECT_NE(result.standardError.find(refused.says), std::string::npos) << result.standardError;
    sim.stop();
    EXPECT_EQ(sim.receivedBytes(), "") << refused.setting << ": the instrument was not touched";
    EXPECT_FALSE(pathExists(dir.file("MEVRAK.TXT")));
  }
}

TEST(LivePngTest, APictureThatCannotBeShownIsSaidOnceAndLoggingGoesOn) {
  TempDir dir;
  struct Case {
    std::string setting;
    std::string says;
  };
  const std::string image = dir.file("no-such-folder/live.png");
  // Without a display server named (the harness unsets DISPLAY) a window cannot open.
  for (const Case& failing : {Case{"png:" + image, "the live picture " + image + " cannot be written"},
                              Case{"window", "the live window cannot be opened"}}) {
    SimInstrument sim(dir, simOptions(dir));
    ASSERT_TRUE(sim.started());
    RunResult result = liveRun(dir, sim, failing.setting, {"-N3", "-I1"});
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
    const std::string& said = result.standardError;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(failing.says), std::string::npos) << said;
    std::optional<std::string> results = readFileBytes(dir.file("MEVRAK.TXT"));
    ASSERT_TRUE(results);
    EXPECT_NE(results->find("\r\n3,1\r\n"), std::string::npos) << "all three readings are in the file";
  }
}

TEST(LiveWindowTest, TheWindowShowsThePictureAKeyInItStopsTheRunAndTheGraphFollowsInIt) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  VirtualServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  SimInstrument sim(dir, simOptions(dir));
  ASSERT_TRUE(sim.started());
  RunRequest request = loggingRequest(dir, sim, {"-N500", "-I1", "-G"});
  request.environment.push_back("MEVRAK_LIVE=window");
  request.environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
  request.environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS);
  ProgramRun run(request);
  std::string window = windowNamed("^mevrak - live$");
  ASSERT_FALSE(window.empty()) << "no live window came";
  // The second reading's value: two readings are taken.
  ASSERT_TRUE(run.waitForOutput("3.5")) << run.output();

  // The window, scaled by 2, shows the plot screen: the border, and a panel counting readings.
  bool shown = false;
  for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
    std::this_thread::sleep_for(100ms);
    std::string rgb = commandOutput("import -window " + window + " -depth 8 rgb:-");
    if (rgb.size() != 1280u * 960 * 3) continue;
    std::vector<int> image(640 * 480, -1);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const auto* texel = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (2 * y * 1280 + 2 * x) * 3;
        for (int c = 0; c < 16; ++c) {
          const PaletteEntry& entry = vgaPalette[c];
          if (texel[0] == eightBitLevel(entry.red) && texel[1] == eightBitLevel(entry.green) &&
              texel[2] == eightBitLevel(entry.blue)) {
            image[y * 640 + x] = c;
          }
        }
      }
    }
    shown = image[0] == colour::lightGrey && image[381 * 640 + 541] == colour::lightGrey &&
            cellsShow(image, 26, 50, "# of samples    :") && cellsShow(image, 25, 30, "seconds");
  }
  EXPECT_TRUE(shown) << "the window does not show the plot screen";

  // xdotool may find the window gone by the time it lets go of the key.
  commandOutput("xdotool key --window " + window + " a 2>/dev/null");
  ASSERT_TRUE(run.waitForOutput("Logging terminated")) << run.output();
  // The graph of the file replaces the live picture in the same window.
  bool retitled = eventually(
      [&] { return commandOutput("xdotool getwindowname " + window + " 2>/dev/null") == "mevrak\n"; },
      10000ms);
  EXPECT_TRUE(retitled) << "the graph is not shown in the live window";
  commandOutput("xdotool key --window " + window + " a 2>/dev/null");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  std::optional<std::string> results = readFileBytes(dir.file("MEVRAK.TXT"));
  ASSERT_TRUE(results) << "the results file is written";
  EXPECT_EQ(results->find("\r\n500,1\r\n"), std::string::npos) << "the run stopped before its limit";
}

TEST(LiveWindowTest, ClosingTheWindowEndsTheLivePictureOnly) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  VirtualServer server;
  ASSERT_TRUE(server.running());
  constexpr int kLimit = 8;
  const std::vector<std::string> arguments = {"-N" + std::to_string(kLimit), "-I1"};
  TempDir dir;
  SimInstrument sim(dir, simOptions(dir));
  ASSERT_TRUE(sim.started());
  RunRequest request = loggingRequest(dir, sim, arguments);
  request.environment.push_back("MEVRAK_LIVE=window");
  request.environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
  // Standard error is compared: the leak checker of a sanitizer build keeps its list to itself.
  request.environment.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") +
                                LSAN_SUPPRESSIONS);
  ProgramRun run(request);
  std::string window = windowNamed("^mevrak - live$");
  ASSERT_FALSE(window.empty()) << "no live window came";
  ASSERT_TRUE(run.waitForOutput("1.25")) << run.output();

  ASSERT_TRUE(askWindowToClose(window));
  bool closed = eventually(
      [] { return commandOutput("xdotool search --name '^mevrak - live$' 2>/dev/null").empty(); }, 10000ms);
  EXPECT_TRUE(closed) << "the live window stays open";
  const std::string asked = sim.receivedBytes();
  std::size_t queries = 0;
  for (std::size_t at = asked.find("DMM:VAL?"); at != std::string::npos; at = asked.find("DMM:VAL?", at + 1))
    ++queries;
  EXPECT_LT(queries, static_cast<std::size_t>(kLimit)) << "the window closed only after the run";

  RunResult result = run.finish();
  ASSERT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
  EXPECT_EQ(result.standardError, "");
  std::string results = readFileBytes(dir.file("MEVRAK.TXT")).value_or("");
  const std::string count = "\r\n" + std::to_string(kLimit) + ",1\r\n";
  ASSERT_NE(results.find(count), std::string::npos) << "every reading is taken: " << results;

  // The console and the readings in the file are those of the same run without the live picture.
  TempDir plainDir;
  SimInstrument plainSim(plainDir, simOptions(plainDir));
  ASSERT_TRUE(plainSim.started());
  RunResult plain = runProgram(loggingRequest(plainDir, plainSim, arguments));
  ASSERT_TRUE(plain.end.exitedWith(0)) << plain.end;
  EXPECT_EQ(result.standardOutput, plain.standardOutput);
  std::string plainResults = readFileBytes(plainDir.file("MEVRAK.TXT")).value_or("");
  ASSERT_NE(plainResults.find(count), std::string::npos);
  EXPECT_EQ(results.substr(results.find(count)), plainResults.substr(plainResults.find(count)));
}

TEST(LiveWindowTest, ADisplayServerThatGoesAwayEndsTheLivePictureOnlyAndSaysSoOnce) {
  if (!displayToolsInstalled()) GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
  constexpr int kLimit = 8;
  struct Case {
    const char* name;
    /// Takes the window's display server away from the program.
    void (*takeAway)(VirtualServer& server, const std::string& window);
  };
  for (const Case& loss : {
           Case{"the server killed", [](VirtualServer&server, const std::string&) { server.stop(); }},
           // As xkill does: the server drops the client that owns the window.
           Case{"the window's client killed",
                [](VirtualServer&, const std::string&window) {
                  commandOutput("xdotool windowkill " + window + " 2>&1");
                }},
       }) {
    VirtualServer server;
    ASSERT_TRUE(server.running());
    TempDir dir;
    SimInstrument sim(dir, simOptions(dir));
    ASSERT_TRUE(sim.started());
    RunRequest request = loggingRequest(dir, sim, {"-N" + std::to_string(kLimit), "-I1"});
    request.environment.push_back("MEVRAK_LIVE=window");
    request.environment.push_back("MEVRAK_CSV=run.csv");
    request.environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    request.environment.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") +
                                  LSAN_SUPPRESSIONS);
    ProgramRun run(request);
    std::string window = windowNamed("^mevrak - live$");
    ASSERT_FALSE(window.empty()) << loss.name << ": no live window came";
    ASSERT_TRUE(run.waitForOutput("1.25")) << loss.name << ": " << run.output();
    loss.takeAway(server, window);

    RunResult result = run.finish();
    ASSERT_TRUE(result.end.exitedWith(0)) << loss.name << ": " << result.end << result.standardError;
    EXPECT_EQ(result.standardError,
              "mevrak: the live window's display server went away; logging goes on without it\n")
        << loss.name;
    std::string results = readFileBytes(dir.file("MEVRAK.TXT")).value_or("");
    EXPECT_NE(results.find("\r\n" + std::to_string(kLimit) + ",1\r\n"), std::string::npos)
        << loss.name << ": every reading is taken: " << results;
    std::string csv = readFileBytes(dir.file("run.csv")).value_or("");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kLimit + 1)
        << loss.name << ": a heading and every reading: " << csv;
  }
}

}  // namespace
}  // namespace mevrak::e2e
