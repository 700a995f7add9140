#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "run/channels.h"
#include "run/run_control.h"
#include "run/run_state.h"

namespace mevrak {

class Console;
class SerialLine;
class TextFile;
class TickClock;
class WallClock;

/// Blocks the logging run's key-polling loop until something may have
/// changed: a key, a due reading, a signal. The real one polls descriptors;
/// tests advance a fake clock.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  virtual void waitForEvent() = 0;
};

/// The program's shared state and the outside things it works through. Every
/// routine receives it; tests build one over fakes.
struct Program {
  Program(RunControl& control, SampleTimer& timer, TickClock& tickClock, Console& console, SerialLine& line,
          WallClock& wallClock, LoopWaiter& waiter);
  ~Program();

  RunControl& control;
  SampleTimer& timer;
  /// The clock ticks the sampling timer counts.
  TickClock& tickClock;
  Console& console;
  SerialLine& line;
  WallClock& wallClock;
  LoopWaiter& waiter;
  /// Tells the clock side that the timer was switched on.
  std::function<void()> timerSwitchedOn;

  Channels channels;
  RunOptions options;
  RunInfo info;
  SampleStats stats;
  bool stopRequested = false;
  /// The reading of the sampling step; kept when a reply cannot be converted.
  float reading = 0;
  int comChannel = 0;
  int outChannel = 0;
  /// The temporary file open on `outChannel`, if any.
  std::unique_ptr<TextFile> outFile;

  template <class Action>
  void step(Action&& action, std::source_location where = std::source_location::current()) {
    control.step(std::forward<Action>(action), where);
  }
};

/// Closes `outChannel` and forgets its file; nothing when it is not open.
void closeOutChannel(Program& program);

/// The program entry: runs the run sequence and returns the exit status,
/// which is 0 on every path.
int runMevrak(int argc, char** argv);

}  // namespace mevrak
