#pragma once

// A whole program over fakes with a graphics screen behind its console, in a
// temporary directory of real files: for the tests of the run sequence and
// of what comes before the graph view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/fake_graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"
#include "graph/screen_switch.h"
#include "tests/kit/program_fixture.h"

namespace mevrak {

class GraphProgramFixture : public ::testing::Test {
 protected:
  GraphProgramFixture() {
    end.channels = &program.channels;
    clock.onTick = [this] { (void)timer.advanceTo(clock.ticks); };
  }

  /// The run's results file in the program's own format.
  static std::string resultsFile(int count, const std::vector<std::string>& readings) {
    std::string bytes =
        "\"0.96\",\"TEKTRONIX,THS 720P\"\r\n\"12-22-2026\",\"09:30:15\",\"12-22-2026\",\"09:31:55\"\r\n";
    bytes += std::to_string(count) + ",1\r\n   1.0000,   1.5000,   2.0000\r\n\":DMM:FUNCTION DCV\"\r\n";
    bytes += "Reserved1\r\nReserved2\r\nReserved3\r\n";
    for (const std::string& reading : readings) bytes += reading + "\r\n";
    return bytes;
  }

  TemporaryDirectory directory;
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
  PosixFileSystem files;
  Program program{control, timer, clock, console, line, wallClock, waiter, files};
  GraphView view{graphics, display};
};

}  // namespace mevrak
