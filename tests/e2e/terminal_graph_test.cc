// The graph view of the built mevrak in a terminal: the picture seen through what the terminal received,
// through tmux's screen and through a screenshot of xterm.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

constexpr char kEnterPicture[] = "\x1b[?1049h";
constexpr char kLeavePicture[] = "\x1b[?1049l";
constexpr char kCursorShown[] = "\x1b[?25h";

/// A results file of 40 readings of a sine between 1 and 5, in the program's own format.
std::string sineResults() {
  std::vector<double> readings;
  for (int i = 0; i < 40; ++i) readings.push_back(3 + 2 * std::sin(i / 6.0));
  double low = readings[0], high = readings[0], sum = 0;
  for (double reading : readings) {
    low = std::min(low, reading);
    high = std::max(high, reading);
    sum += reading;
  }
  char line[64];
  std::string bytes =
      "\"0.96\",\"TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05\"\r\n"
      "\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:31:55\"\r\n40,1\r\n";
  std::snprintf(line, sizeof line, "%9.4f,%9.4f,%9.4f\r\n", low, sum / 40, high);
  bytes += line;
  bytes += "\":DMM:FUNCTION DCV\"\r\nReserved1\r\nReserved2\r\nReserved3\r\n";
  for (double reading : readings) {
    std::snprintf(line, sizeof line, "%9.4f\r\n", reading);
    bytes += line;
  }
  return bytes;
}

/// The frame of the graph of MEVRAK.TXT in `dir`, through the PNG display.
std::vector<int> frameOf(const TempDir& dir) {
  RunRequest request;
  request.arguments = {"-O"};
  request.workingDirectory = dir.path();
  request.environment = {"MEVRAK_DISPLAY=png:" + dir.file("frame.png")};
  request.input = InputKind::devNull;
  RunResult drawn = runProgram(request);
  EXPECT_TRUE(drawn.end.exitedWith(0)) << drawn.end << drawn.standardError;
  return colourNumbers(dir.file("frame.png"));
}

RunRequest terminalRequest(const TempDir& dir, std::vector<std::string> environment) {
  RunRequest request;
  request.arguments = {"-O"};
  request.workingDirectory = dir.path();
  request.environment = std::move(environment);
  request.input = InputKind::terminal;
  request.output = OutputKind::terminal;
  request.terminalRows = 40;
  request.terminalColumns = 100;
  return request;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// Base64 to bytes, padding and all; an empty result for anything else.
std::string fromBase64(std::string_view text) {
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    int value = base64Value(c);
    if (value < 0) return {};
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

/// The value of `key` in the kitty control data "a=T,f=32,s=640,...", -1 when missing.
int controlValue(std::string_view control, std::string_view key) {
  std::string wanted = std::string(key) + "=";
  for (std::size_t at = 0; at < control.size();) {
    std::size_t comma = control.find(',', at);
    std::string_view item =
        control.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (item.starts_with(wanted)) return std::atoi(std::string(item.substr(wanted.size())).c_str());
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return -1;
}

struct KittyImage {
  int format = -1;
  int width = -1;
  int height = -1;
  std::string pixels;
};

/// The first image sent by the kitty graphics protocol in `bytes`: its control data, then its payload, chunk
/// by chunk.
KittyImage firstKittyImage(const std::string& bytes) {
  KittyImage image;
  std::size_t at = bytes.find("\x1b_Ga=T,");
  if (at == std::string::npos) return image;
  bool more = true;
  while (more) {
    std::size_t end = bytes.find("\x1b\\", at);
    if (end == std::string::npos) return {};
    std::string_view command = std::string_view(bytes).substr(at + 3, end - at - 3);
    std::size_t semicolon = command.find(';');
    std::string_view control = command.substr(0, semicolon);
    if (image.format < 0) {
      image.format = controlValue(control, "f");
      image.width = controlValue(control, "s");
      image.height = controlValue(control, "v");
    }
    if (semicolon != std::string_view::npos) image.pixels += fromBase64(command.substr(semicolon + 1));
    more = controlValue(control, "m") == 1;
    at = bytes.find("\x1b_G", end);
    if (more && at == std::string::npos) return {};
  }
  return image;
}

TEST(TerminalGraphTest, TheKittyImageIsTheFrameItself) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
  std::vector<int> frame = frameOf(dir);
  ASSERT_EQ(frame.size(), 640u * 480u);

  ProgramRun run(terminalRequest(dir, {"MEVRAK_DISPLAY=terminal:kitty"}));
  ASSERT_TRUE(run.waitForOutput("\x1b_Gm=0\x1b\\")) << "the image's last chunk";
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;

  KittyImage image = firstKittyImage(result.standardOutput);
  // A terminal that does not tell its pixels has cells of 8 by 16: the frame at scale 1.
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  const std::size_t channels = image.format == 32 ? 4 : 3;
  ASSERT_TRUE(image.format == 32 || image.format == 24) << image.format;
  ASSERT_EQ(image.pixels.size(), 640u * 480u * channels);
  int differing = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const PaletteEntry& entry = vgaPalette[frame[i]];
    const auto* pixel = reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + i * channels;
    if (pixel[0] != eightBitLevel(entry.red) || pixel[1] != eightBitLevel(entry.green) ||
        pixel[2] != eightBitLevel(entry.blue) || (channels == 4 && pixel[3] != 255)) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "pixels of the image that are not the frame's";
  // The key takes the image away and gives the text screen back.
  std::size_t shown = result.standardOutput.rfind("\x1b_Gm=0\x1b\\");
  EXPECT_NE(result.standardOutput.find("\x1b_Ga=d\x1b\\", shown), std::string::npos);
  EXPECT_NE(result.standardOutput.find(kLeavePicture, shown), std::string::npos);
}

// Every end of the graph leaves the alternate screen with the cursor shown and gives the terminal's settings
// back; the stop signals end it as a key does, and a signal that ends the program at once (SIGQUIT) still
// leaves the terminal as it found it.
TEST(TerminalGraphTest, EveryEndOfTheGraphGivesTheTerminalBack) {
  struct Case {
    const char* name;
    const char* setting;
    int signal;
    ProcessEnd end;
  };
  const Case cases[] = {
      {"key, the terminal chosen by itself", nullptr, 0, {ProcessEnd::Kind::exited, 0}},
      {"SIGTERM", "MEVRAK_DISPLAY=terminal:symbols", SIGTERM, {ProcessEnd::Kind::exited, 0}},
      {"SIGHUP", "MEVRAK_DISPLAY=terminal", SIGHUP, {ProcessEnd::Kind::exited, 0}},
      {"SIGQUIT", "MEVRAK_DISPLAY=terminal:symbols", SIGQUIT, {ProcessEnd::Kind::signalled, SIGQUIT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
    RunRequest request = terminalRequest(dir, {});
    if (c.setting) request.environment.push_back(c.setting);
    ProgramRun run(request);
    // The panel is the last of the picture to be written.
    ASSERT_TRUE(run.waitForOutput("TEKTRONIX,THS 720P"));
    if (c.signal) {
      run.sendSignal(c.signal);
    } else {
      run.sendKeys("x");
    }
    RunResult result = run.finish();
    EXPECT_TRUE(result.end.kind == c.end.kind && result.end.code == c.end.code)
        << result.end << result.standardError;
    const std::string& bytes = result.standardOutput;
    std::size_t entered = bytes.rfind(kEnterPicture);
    ASSERT_NE(entered, std::string::npos);
    std::size_t left = bytes.find(kLeavePicture, entered);
    ASSERT_NE(left, std::string::npos) << "the alternate screen is left";
    EXPECT_NE(bytes.find(kCursorShown, left), std::string::npos) << "and the cursor shown";
    // Symbol art: braille or block characters (U+2580..U+28FF, E2 96.. to E2 A3..) were drawn.
    EXPECT_NE(bytes.find("\xe2\x96", entered), std::string::npos);
    expectRestored(result);
  }
}

// A window chosen by itself that cannot be opened gives way to the terminal, and says so.
TEST(TerminalGraphTest, AWindowThatCannotBeOpenedGivesWayToTheTerminal) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
  ProgramRun run(terminalRequest(
      dir, {"DISPLAY=:64998", std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS}));
  ASSERT_TRUE(run.waitForOutput("TEKTRONIX,THS 720P"));
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_NE(result.standardError.find("mevrak: no window could be opened ("), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("DISPLAY=:64998); the graph is shown in the terminal\n"),
            std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardOutput.find(kEnterPicture), std::string::npos);
  expectRestored(result);
}

// After logging too, when the graph comes: the run logs with no display server asked.
TEST(TerminalGraphTest, AWindowThatCannotBeOpenedForTheGraphAfterLoggingGivesWayToTheTerminal) {
  TempDir dir;
  SimInstrument sim(dir, {"--no-pace"});
  ASSERT_TRUE(sim.started());
  RunRequest request = terminalRequest(dir, {"DISPLAY=:64998", "MEVRAK_COM1=" + sim.linkPath(),
                                             std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS});
  request.arguments = {"-N2", "-I1", "-G"};
  ProgramRun run(request);
  ASSERT_TRUE(run.waitForOutput("Press any key to terminate logging")) << run.output();
  EXPECT_EQ(run.errorOutput().find("no window"), std::string::npos) << run.errorOutput();
  ASSERT_TRUE(run.waitForOutput(kEnterPicture)) << run.errorOutput();
  run.sendKeys("x");
  RunResult result = run.finish();
  EXPECT_TRUE(result.end.exitedWith(0)) << result.end;
  EXPECT_NE(result.standardError.find("DISPLAY=:64998); the graph is shown in the terminal\n"),
            std::string::npos)
      << result.standardError;
  EXPECT_TRUE(pathExists(dir.file("MEVRAK.TXT")));
  expectRestored(result);
}

// Standard output elsewhere: the text screen, byte for byte as without a picture.
TEST(TerminalGraphTest, RedirectedOutputKeepsTheTextScreen) {
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
  auto textOf = [&dir](std::vector<std::string> environment) {
    RunRequest request;
    request.arguments = {"-O"};
    request.workingDirectory = dir.path();
    request.environment = std::move(environment);
    request.input = InputKind::terminal;
    request.output = OutputKind::file;
    RunResult result = [&] {
      ProgramRun run(request);
      EXPECT_TRUE(run.waitForOutput("TEKTRONIX"));
      run.sendKeys("x");
      return run.finish();
    }();
    EXPECT_TRUE(result.end.exitedWith(0)) << result.end << result.standardError;
    return result.standardOutput;
  };
  std::string asText = textOf({"MEVRAK_DISPLAY=none"});
  EXPECT_NE(asText.find("Instr : TEKTRONIX"), std::string::npos);
  EXPECT_EQ(textOf({"MEVRAK_DISPLAY=terminal"}), asText);
  EXPECT_EQ(textOf({"MEVRAK_DISPLAY=terminal:sixel"}), asText);
  EXPECT_EQ(textOf({}), asText);
}

/// A program of our own started for a test and ended by its id.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

/// The code points of a line of UTF-8.
std::vector<char32_t> codePoints(std::string_view line) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < line.size();) {
    auto byte = static_cast<unsigned char>(line[i]);
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < line.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

/// Whether any pixel of `frame` in the rectangle (inclusive) is not black.
bool inked(const std::vector<int>& frame, int left, int top, int right, int bottom) {
  for (int y = std::max(0, top); y <= std::min(479, bottom); ++y) {
    for (int x = std::max(0, left); x <= std::min(639, right); ++x) {
      if (frame[y * 640 + x] != colour::black) return true;
    }
  }
  return false;
}

struct InkCheck {
  int checked = 0;
  int missing = 0;
  int stray = 0;
};

/// Over the plot area's cells on a pane of `columns` by `rows`: cells over line pixels of the frame must hold
/// ink, cells with none within a pixel of them must be blank.
InkCheck checkInk(const std::vector<int>& frame, const std::string& capture, int columns, int rows) {
  std::vector<std::vector<char32_t>> pane;
  for (std::size_t start = 0; start <= capture.size();) {
    std::size_t end = capture.find('\n', start);
    if (end == std::string::npos) end = capture.size();
    pane.push_back(codePoints(std::string_view(capture).substr(start, end - start)));
    start = end + 1;
  }
  InkCheck check;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      int left = column * 640 / columns, right = (column + 1) * 640 / columns - 1;
      int top = row * 480 / rows, bottom = (row + 1) * 480 / rows - 1;
      // Inside the plot's frame, which runs along pixels 0 and 541 across, 0 and 381 down.
      if (left < 2 || right > 539 || top < 2 || bottom > 379) continue;
      ++check.checked;
      char32_t shown = row < static_cast<int>(pane.size()) && column < static_cast<int>(pane[row].size())
                           ? pane[row][column]
                           : U' ';
      bool ink = shown != U' ' && shown != U'\u2800';
      if (inked(frame, left, top, right, bottom) && !ink) ++check.missing;
      if (!inked(frame, left - 1, top - 1, right + 1, bottom + 1) && ink) ++check.stray;
    }
  }
  return check;
}

std::string tmux(const std::string& socket, const std::string& command) {
  return commandOutput("tmux -S " + socket + " " + command + " 2>&1");
}

TEST(TerminalGraphTest, SymbolArtInTmuxHasInkWhereTheFrameHasLinesAndTheTextsAsText) {
  if (!onPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
  std::vector<int> frame = frameOf(dir);
  ASSERT_EQ(frame.size(), 640u * 480u);
  std::string socket = dir.file("tmux.socket");
  // Chosen by itself: no display server, standard output the pane.
  std::string program = "cd " + dir.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u MEVRAK_DISPLAY " +
                        "LSAN_OPTIONS=suppressions=" + LSAN_SUPPRESSIONS + " " + MEVRAK_BINARY +
                        " -O; echo $? > " + dir.file("status") + "; sleep 60";
  tmux(socket, "-f /dev/null new-session -d -x 100 -y 32 '" + program + "'");
  struct ServerEnd {
    std::string socket;
    ~ServerEnd() { tmux(socket, "kill-server"); }
  } serverEnd{socket};

  auto paneAt = [&](int columns, int rows) {
    std::string capture;
    for (int waited = 0; waited < 100; ++waited) {
      std::this_thread::sleep_for(100ms);
      capture = tmux(socket, "capture-pane -p");
      std::string size = tmux(socket, "display -p '#{pane_width}x#{pane_height}'");
      if (size == std::to_string(columns) + "x" + std::to_string(rows) + "\n" &&
          capture.find("TEKTRONIX") != std::string::npos && capture.find("\xe2") != std::string::npos)
        break;
    }
    return capture;
  };
  for (auto [columns, rows] : {std::pair{100, 32}, std::pair{80, 24}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    // The second size comes by a resize: the picture is drawn again to it.
    if (columns != 100)
      tmux(socket, "resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
    std::string capture = paneAt(columns, rows);
    InkCheck ink = checkInk(frame, capture, columns, rows);
    EXPECT_GT(ink.checked, columns * rows / 2);
    EXPECT_EQ(ink.missing, 0) << capture;
    EXPECT_EQ(ink.stray, 0) << capture;
    for (const char* text :
         {"4.995", "1.0021", "seconds", "Start date : 12-22-2026", "Sample interval : 1 sec",
          "Stop time  : 09:31:55", "Instr : TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1"}) {
      EXPECT_NE(capture.find(text), std::string::npos) << text << "\n" << capture;
    }
    EXPECT_EQ(tmux(socket, "display -p '#{alternate_on} #{cursor_flag}'"), "1 0\n");
  }
  tmux(socket, "send-keys x");
  ASSERT_TRUE(eventually([&] { return pathExists(dir.file("status")); }, 10000ms));
  EXPECT_EQ(readFileBytes(dir.file("status")), "0\n");
  EXPECT_EQ(tmux(socket, "display -p '#{alternate_on} #{cursor_flag}'"), "0 1\n");
}

TEST(TerminalGraphTest, SixelInXtermShowsTheFrame) {
  if (!displayToolsInstalled() || !onPath("xterm"))
    GTEST_SKIP() << "Xvfb, xdotool, import or xterm is missing";
  TempDir dir;
  writeFileBytes(dir.file("MEVRAK.TXT"), sineResults());
  std::vector<int> frame = frameOf(dir);
  ASSERT_EQ(frame.size(), 640u * 480u);
  VirtualServer server;
  ASSERT_TRUE(server.running());
  // Found by itself: xterm as a VT340 answers the device-attributes query with sixels.
  std::string program = "cd " + dir.path() +
                        " && MEVRAK_DISPLAY=terminal LSAN_OPTIONS=suppressions=" + LSAN_SUPPRESSIONS + " " +
                        MEVRAK_BINARY + " -O; echo $? > " + dir.file("status") + "; sleep 60";
  Spawned xterm(
      {"xterm", "-ti", "vt340", "-T", "mevrak-sixel", "-geometry", "110x40+0+0", "-e", "sh", "-c", program});
  ASSERT_TRUE(xterm.started());
  std::string window = windowNamed("^mevrak-sixel$");
  ASSERT_FALSE(window.empty());
  // The best match over the few offsets xterm's border may give, each pixel's colour within a sixel palette's
  // rounding (percent steps) of the frame's.
  int bestWrong = 640 * 480;
  for (int attempt = 0; attempt < 100 && bestWrong > 640 * 480 / 200; ++attempt) {
    std::this_thread::sleep_for(100ms);
    std::string geometry = commandOutput("xdotool getwindowgeometry " + window);
    std::string shot = commandOutput("import -window " + window + " -depth 8 rgb:-");
    int width = 0, height = 0;
    std::size_t at = geometry.find("Geometry: ");
    if (at == std::string::npos ||
        std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2)
      continue;
    if (shot.size() != static_cast<std::size_t>(width) * height * 3 || width < 640 || height < 480) continue;
    for (int dy = 0; dy <= 4 && dy + 480 <= height; ++dy) {
      for (int dx = 0; dx <= 4 && dx + 640 <= width; ++dx) {
        int wrong = 0;
        for (int y = 0; y < 480 && wrong < bestWrong; ++y) {
          for (int x = 0; x < 640; ++x) {
            const PaletteEntry& entry = vgaPalette[frame[y * 640 + x]];
            const auto* rgb = reinterpret_cast<const std::uint8_t*>(shot.data()) +
                              (static_cast<std::size_t>(y + dy) * width + x + dx) * 3;
            if (std::abs(rgb[0] - eightBitLevel(entry.red)) > 8 ||
                std::abs(rgb[1] - eightBitLevel(entry.green)) > 8 ||
                std::abs(rgb[2] - eightBitLevel(entry.blue)) > 8)
              ++wrong;
          }
        }
        bestWrong = std::min(bestWrong, wrong);
      }
    }
  }
  EXPECT_LE(bestWrong, 640 * 480 / 200) << "pixels of the screenshot that are not the frame's";
  // xterm takes no key sent to a window, only one typed where the focus is.
  commandOutput("xdotool windowfocus --sync " + window + " key x");
  ASSERT_TRUE(eventually([&] { return pathExists(dir.file("status")); }, 10000ms));
  EXPECT_EQ(readFileBytes(dir.file("status")), "0\n");
}

}  // namespace
}  // namespace mevrak::e2e
