#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/channels.h"
#include "core/loop_waiter.h"
#include "core/reading_receiver.h"
#include "core/run_control.h"
#include "core/run_state.h"

namespace mevrak {

class Console;
class FileHandle;
class FileSystem;
class SerialLine;
class TextFile;
class TickClock;
class WallClock;

/// The program's shared state and the outside things it works through. Every routine receives it; tests build
/// one over fakes.
///
/// Its constructor and destructor stand with the wiring, where every type it owns is complete.
struct Program {
  Program(RunControl& control, SampleTimer& timer, TickClock& tickClock, Console& console, SerialLine& line,
          WallClock& wallClock, LoopWaiter& waiter, FileSystem& files);
  ~Program();

  RunControl& control;
  SampleTimer& timer;
  /// The clock ticks the sampling timer counts.
  TickClock& tickClock;
  Console& console;
  SerialLine& line;
  WallClock& wallClock;
  LoopWaiter& waiter;
  FileSystem& files;

  Channels channels;
  RunOptions options;
  RunInfo info;
  SampleStats stats;
  /// A key taken while a reading waited; the key-polling loop takes it as its own.
  bool stopKeyTaken = false;
  /// What takes each reading besides the sample file (the CSV file among them), in the order they were
  /// opened. The ordinary end of the program tells each of them.
  ReadingReceivers receivers;
  /// The tick and main threads run at the lowest real-time priority.
  bool realTimePriority = false;
  /// Puts them back on the ordinary policy; empty where nothing was taken.
  std::function<void()> leaveRealTimePriority;
  int comChannel = 0;
  int outChannel = 0;
  /// The temporary file open on `outChannel`, if any.
  std::unique_ptr<TextFile> outFile;
  /// The lock on the directory of the run's temporary files, held for the program's life.
  std::unique_ptr<FileHandle> runFilesLock;

  template <class Action>
  void step(Action&& action, std::source_location where = std::source_location::current()) {
    control.step(std::forward<Action>(action), where);
  }
};

}  // namespace mevrak
