#pragma once

// A program over fakes without a test framework: for the fuzz targets and the benches.

#include <cstdint>

#include "core/error_line.h"
#include "core/fake_file_system.h"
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
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {

class StillWallClock : public WallClock {
 public:
  LocalTime now() override { return {}; }
};

class NoWait : public LoopWaiter {
 public:
  void waitForEvent() override {}
  void waitForEventOr(int) override {}
  void waitForEventUntil(std::uint64_t) override {}
};

/// Built once for a whole fuzz run or bench.
struct FakeProgram {
  FakeProgram() {
    control.installTrap();
    program.info.version = "0.96";
    // No key will come: each graph's wait ends at once.
    keys.endInput();
    // What the graph view says of each file would drown the fuzzer's own lines.
    setErrorLineWriter([](std::string_view) {});
  }
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen screen;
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
  StillWallClock wallClock;
  NoWait waiter;
  FakeFileSystem files;
  Program program{control, timer, clock, console, line, wallClock, waiter, files};
  GraphView view{graphics, display};
};

}  // namespace mevrak
