#pragma once

// A whole program over fakes, in a temporary directory of real files, for the tests of the routines that work
// on it; a graphics screen stands behind its console.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/fake_tick_clock.h"
#include "core/program.h"
#include "core/stop_signals.h"
#include "core/test_kit.h"
#include "core/wall_clock.h"
#include "graph/fake_graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"
#include "graph/screen_switch.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"
#include "platform/files/posix_file_system.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {

class FakeWallClock : public WallClock {
 public:
  LocalTime now() override { return time; }
  LocalTime time{2026, 12, 22, 9, 30, 15, 20, 203, 3600};
};

/// Each wait of the key-polling loop is one clock tick; a key can be set to arrive at a given tick.
class TickingWaiter : public LoopWaiter {
 public:
  TickingWaiter(FakeTickClock& clock, FakeKeyboard& keys) : clock_(clock), keys_(keys) {}
  void waitForEvent() override {
    clock_.advance();
    if (clock_.ticks == keyAtTick) keys_.press("k");
    if (clock_.ticks > lastTick) {
      ADD_FAILURE() << "the loop did not end by tick " << lastTick;
      throw ProgramEnd{};
    }
  }
  void waitForEventOr(int) override { waitForEvent(); }
  void waitForEventUntil(std::uint64_t) override { waitForEvent(); }
  std::uint64_t keyAtTick = 0;
  std::uint64_t lastTick = 100000;

 private:
  FakeTickClock& clock_;
  FakeKeyboard& keys_;
};

class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() {
    end.channels = &program.channels;
    control.installTrap();
    program.info.version = "0.96";
    // The sampling timer counts the same ticks as everything else.
    clock.onTick = [this] { (void)timer.advanceTo(clock.ticks); };
  }

  /// How running `action` ended the program: its exit status (-1 when it did not end it) and what it wrote on
  /// standard error.
  struct Ending {
    int status = -1;
    std::string standardError;
  };
  template <class Action>
  Ending endingOf(Action&& action) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    Ending ending;
    try {
      action();
    } catch (const ProgramEnd& end) {
      ending.status = end.status;
    }
    std::fflush(stderr);
    ending.standardError = testing::internal::GetCapturedStderr();
    return ending;
  }

  TemporaryDirectory directory;
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen screen;
  /// The graphics screen behind the console's, shown on a fake display.
  GraphicsScreen graphics;
  FakeGraphicsDisplay display;
  ScreenSwitch screens{screen, graphics, display};
  FakeRedirectedOutput output;
  FakeKeyboard keys{FakeKeyboard::Source::redirected};
  Console console{screens, keys, &output};
  SampleTimer timer;
  RecordingEnd end;
  ManualStopSignals stopSignals;
  RunControl control{timer, end, stopSignals};
  FakeWallClock wallClock;
  TickingWaiter waiter{clock, keys};
  PosixFileSystem files;
  Program program{control, timer, clock, console, line, wallClock, waiter, files};
  GraphView view{graphics, display};

  /// A results file in the program's own format, counting `count` readings.
  static std::string resultsFile(int count, const std::vector<std::string>& readings) {
    std::string bytes =
        "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:31:55\"\r\n";
    bytes += std::to_string(count) + ",1\r\n   1.0000,   1.5000,   2.0000\r\n\":DMM:FUNCTION DCV\"\r\n";
    bytes += "Reserved1\r\nReserved2\r\nReserved3\r\n";
    for (const std::string& reading : readings) bytes += reading + "\r\n";
    return bytes;
  }
};

}  // namespace mevrak
