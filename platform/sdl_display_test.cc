/*
 * Runs the SDL display against a real X server and checks what reaches the screen. Helpers start a
 * private Xvfb, run shell tools and wait for input; the test draws sixteen colours and a line,
 * captures the window and compares it with the screen's own pixels. It then sends a key and a
 * close event, and last hides the window. The server has to be up before the display is created,
 * because starting it is what sets DISPLAY.
 */
#include "platform/sdl_display.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

/// SDL's D-Bus connection (screen saver, input methods) leaves one allocation inside libdbus
/// that only the end of the process frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace mevrak {
namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string directory = rest.substr(0, colon);
    // Empty entries are skipped, so "/usr/bin::/bin" tries just the two named directories.
    if (!directory.empty() && ::access((directory + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

/// The output of a shell command, at most `limit` bytes.
std::string commandOutput(const std::string& command, std::size_t limit = 1 << 24) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string output;
  char buffer[65536];
  std::size_t count;
  while (output.size() < limit && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

/// A virtual X server of 1280 by 1024 pixels for the length of a test; DISPLAY names it.
class VirtualServer {
 public:
  VirtualServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    // The server inherits this end of the pipe under the same number, since pipe() sets no
    // close-on-exec flag; -displayfd tells it where to write.
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> arguments = {"Xvfb", "-displayfd",   fd,          "-screen",
                                          "0",    "1280x1024x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // With the parent's copy of the write end closed right after this, a server that dies early
    // shows up as end of file instead of a full timeout.
    bool spawned = ::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) == 0;
    ::close(ready[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    while (spawned && number.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) break;
      number += byte;
    }
    ::close(ready[0]);
    // A failed spawn may leave any value in pid_, and the destructor signals whatever is positive.
    if (!spawned) pid_ = -1;
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~VirtualServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

/// Waits in poll() on the display's descriptor, as a key wait does, until input comes.
DisplayInput waitForInput(SdlDisplay& display) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{display.inputDescriptor(), POLLIN, 0};
    ::poll(&readable, 1, 1000);
    // The descriptor may also turn readable for events that are no key, so `none` goes back to
    // waiting until the deadline.
    DisplayInput input = display.takeInput();
    if (input != DisplayInput::none) return input;
  }
  return DisplayInput::none;
}

TEST(SdlDisplayTest, WindowShowsTheFrameScaledAndTakesAKey) {
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  VirtualServer server;
  ASSERT_TRUE(server.running());
  SdlDisplay display;
  ASSERT_TRUE(display.canShow());
  ASSERT_TRUE(display.show());
  // 640 by 480 fits twice into 1280 by 1024, as 1280 by 960; three times would need 1920 by 1440.
  EXPECT_EQ(display.scale(), 2);
  EXPECT_GE(display.inputDescriptor(), 0);

  GraphicsScreen screen;
  screen.switchOn();
  for (int colour = 0; colour < 16; ++colour) {
    screen.setViewport({colour * 40, 100}, {colour * 40 + 39, 300}, colour, colour::none);
  }
  screen.setViewport({0, 0}, {639, 479}, colour::none, colour::none);
  screen.drawLine({0, 479}, {639, 0}, colour::none, 0xAAAA);
  screen.drawCell(30, 80, 'A');
  display.present(screen);

  std::string window = commandOutput("xdotool search --name '^mevrak$'");
  ASSERT_FALSE(window.empty());
  window = window.substr(0, window.find('\n'));
  std::string shown = commandOutput("import -window " + window + " -depth 8 rgb:-");
  // Three bytes a pixel make 3,686,400, below the 16,777,216 at which commandOutput stops reading.
  ASSERT_EQ(shown.size(), 1280u * 960 * 3);
  int wrong = 0;
  for (int y = 0; y < 960 && wrong < 10; ++y) {
    for (int x = 0; x < 1280 && wrong < 10; ++x) {
      // Window pixels 0 and 1 both come from screen pixel 0, and 1279,959 comes from 639,479.
      const PaletteEntry& entry = vgaPalette[screen.pixel(x / 2, y / 2)];
      const char* rgb = shown.data() + (static_cast<std::size_t>(y) * 1280 + x) * 3;
      // Where char is signed, a level of 255 would read as -1 without the cast.
      bool same = static_cast<std::uint8_t>(rgb[0]) == eightBitLevel(entry.red) &&
                  static_cast<std::uint8_t>(rgb[1]) == eightBitLevel(entry.green) &&
                  static_cast<std::uint8_t>(rgb[2]) == eightBitLevel(entry.blue);
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "window pixel " << x << "," << y;
      }
    }
  }

  EXPECT_EQ(display.takeInput(), DisplayInput::none);
  commandOutput("xdotool key --window " + window + " a");
  EXPECT_EQ(waitForInput(display), DisplayInput::key);

  // This event goes straight into SDL's own queue and not through the X connection, so it is taken
  // directly instead of after a wait on the descriptor.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  EXPECT_EQ(display.takeInput(), DisplayInput::closed);

  display.hide();
  EXPECT_EQ(display.inputDescriptor(), -1);
  EXPECT_TRUE(commandOutput("xdotool search --name '^mevrak$'").empty());
}

}  // namespace
}  // namespace mevrak
