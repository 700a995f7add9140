#include "platform/display/sdl_display.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/test_kit.h"
#include "tests/kit/x_server.h"

/// SDL's D-Bus connection (screen saver, input methods) leaves one allocation inside libdbus that only the
/// end of the process frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace mevrak {
namespace {

/// Waits in poll() on the display's descriptor, as a key wait does, until input comes.
DisplayInput waitForInput(SdlDisplay& display) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd readable{display.inputDescriptor(), POLLIN, 0};
    ::poll(&readable, 1, 1000);
    DisplayInput input = display.takeInput();
    if (input != DisplayInput::none) return input;
  }
  return DisplayInput::none;
}

/// Every pixel of the window, scaled by 2, is the colour of its frame pixel.
void expectWindowShows(const std::string& window, const GraphicsScreen& screen) {
  std::string shown = commandOutput("import -window " + window + " -depth 8 rgb:-");
  ASSERT_EQ(shown.size(), 1280u * 960 * 3);
  int wrong = 0;
  for (int y = 0; y < 960 && wrong < 10; ++y) {
    for (int x = 0; x < 1280 && wrong < 10; ++x) {
      const PaletteEntry& entry = vgaPalette[screen.pixel(x / 2, y / 2)];
      const char* rgb = shown.data() + (static_cast<std::size_t>(y) * 1280 + x) * 3;
      bool same = static_cast<std::uint8_t>(rgb[0]) == eightBitLevel(entry.red) &&
                  static_cast<std::uint8_t>(rgb[1]) == eightBitLevel(entry.green) &&
                  static_cast<std::uint8_t>(rgb[2]) == eightBitLevel(entry.blue);
      if (!same) {
        ++wrong;
        ADD_FAILURE() << "window pixel " << x << "," << y;
      }
    }
  }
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
  expectWindowShows(window, screen);

  // A later frame that differs in a few places is shown whole and exact, though only those places are sent.
  screen.drawCell(1, 1, 'Z');
  screen.drawLine({0, 200}, {639, 200}, colour::none, solidStyle);
  screen.drawLine({333, 10}, {333, 470}, colour::black, solidStyle);
  screen.setViewport({600, 440}, {601, 441}, 12, colour::none);
  display.present(screen);
  expectWindowShows(window, screen);

  EXPECT_EQ(display.takeInput(), DisplayInput::none);
  commandOutput("xdotool key --window " + window + " a");
  EXPECT_EQ(waitForInput(display), DisplayInput::key);

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  EXPECT_EQ(display.takeInput(), DisplayInput::closed);

  display.hide();
  EXPECT_EQ(display.inputDescriptor(), -1);
  EXPECT_TRUE(commandOutput("xdotool search --name '^mevrak$'").empty());
}

// Without a display server SDL would fall back to a driver that shows nothing, and the graph would seem shown
// to nobody.
TEST(SdlDisplayTest, ADisplayServerThatCannotBeReachedSaysSoOnceAndShowsNothing) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  ::setenv("DISPLAY", ":64999", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("SDL_VIDEODRIVER");
  std::vector<std::string> lines;
  {
    CapturedErrorLines said;
    SdlDisplay unreachable;
    EXPECT_FALSE(unreachable.canShow());
    EXPECT_FALSE(unreachable.show());
    lines = said.lines;
  }
  display.empty() ? ::unsetenv("DISPLAY") : ::setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("mevrak: no window could be opened (SDL: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; DISPLAY=:64999); the graph is shown as text")) << lines[0];
}

}  // namespace
}  // namespace mevrak
