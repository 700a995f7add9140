#pragma once

// A whole program over fakes, for the tests of the routines that work on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acquire/time_text.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"
#include "run/program.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {

/// Records the end of the program instead of ending it.
class RecordingEnd : public EndServices {
 public:
  void closeAllChannels() override {
    events.push_back("close");
    if (program) program->channels.closeAll();
  }
  void writeReportLine(std::string_view line) override { events.push_back("report:" + std::string(line)); }
  void restoreTerminal() override { events.push_back("restore"); }
  Program* program = nullptr;
  std::vector<std::string> events;
};

class FakeWallClock : public WallClock {
 public:
  LocalTime now() override { return time; }
  LocalTime time{2026, 12, 22, 9, 30, 15, 20};
};

/// Each wait of the key-polling loop is one clock tick; a key can be set to
/// arrive at a given tick.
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
  std::uint64_t keyAtTick = 0;
  std::uint64_t lastTick = 100000;

 private:
  FakeTickClock& clock_;
  FakeKeyboard& keys_;
};

/// Runs the test in a fresh temporary directory, the current one meanwhile.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mevrak-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TemporaryDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ProgramFixture : public ::testing::Test {
 protected:
  ProgramFixture() {
    end.program = &program;
    control.installTrap();
    program.info.version = "0.96";
    // The sampling timer counts the same ticks as everything else.
    clock.onTick = [this] { (void)timer.advanceTo(clock.ticks); };
  }

  TemporaryDirectory directory;
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen screen;
  FakeRedirectedOutput output;
  FakeKeyboard keys{FakeKeyboard::Source::redirected};
  Console console{screen, keys, &output};
  SampleTimer timer;
  RecordingEnd end;
  RunControl control{timer, end};
  FakeWallClock wallClock;
  TickingWaiter waiter{clock, keys};
  Program program{control, timer, clock, console, line, wallClock, waiter};
};

}  // namespace mevrak
