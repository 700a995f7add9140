#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <source_location>
#include <string_view>

#include "core/error_line.h"
#include "core/exit_status.h"
#include "core/numbered_error.h"
#include "core/reading_receiver.h"
#include "core/sample_timer.h"
#include "core/stop_signals.h"

namespace mevrak {

/// What the end of the program needs from the rest of it. The program wires the real console and channels in;
/// tests record.
class EndServices {
 public:
  virtual ~EndServices() = default;
  /// Closes every open channel (files, serial line).
  virtual void closeAllChannels() = 0;
  /// Writes the fatal report's line between two console line ends.
  virtual void writeReportLine(std::string_view line) = 0;
  /// Neither standard input nor standard output is redirected.
  virtual bool interactive() = 0;
  /// Line end, "Hit any key to return to system", a short pause, the keyboard emptied, one key waited for,
  /// line end.
  virtual void waitForKeyToReturn() = 0;
  /// Restores the screen mode and the terminal found at start.
  virtual void restoreTerminal() = 0;
};

/// What a stop signal (SIGTERM, SIGHUP, SIGINT) does at a step boundary. Outside a logging run it ends the
/// program in order. Between the start of the logging path and the start of logging (the instrument dialogue)
/// it ends it too, says so and leaves a status that tells the signal. From the start of a logging run until
/// its results file is made it is held: the key-polling loop takes it as a key press, and the assembly of the
/// results file is never cut short.
enum class StopSignalMode { endProgram, endBeforeLogging, heldForTheRun };

/// The error trap, the step boundary and the end of the program.
///
/// Every routine is a sequence of `step` calls. A step first passes the step boundary (where a due reading is
/// taken), then runs; a numbered error raised inside it abandons the rest of that step only, and the routine
/// goes on with its next step, its state intact.
class RunControl {
 public:
  RunControl(SampleTimer& timer, EndServices& services, StopSignals& stopSignals)
      : timer_(timer), services_(services), stopSignals_(stopSignals) {}

  template <class Action>
  void step(Action&& action, std::source_location where = std::source_location::current()) {
    stepBoundary();
    try {
      action();
    } catch (const NumberedError& failure) {
      trap(failure.number(), where, failure.systemError());
    } catch (const std::bad_alloc&) {
      trap(error::outOfMemory, where, 0);
    }
  }

  /// A step that is known to fail with `number` before it does anything: the boundary and the trap as `step`
  /// gives them for that raise, without the work of running and raising it.
  void failedStep(int number, std::source_location where = std::source_location::current()) {
    stepBoundary();
    trap(number, where, 0);
  }

  /// Takes `fired` in one exchange; delivers a due occurrence here, never nested, never inside the handler.
  /// Lines for the user that other threads said are written here. Passing a quiet boundary costs a look.
  void stepBoundary() {
    if (!stepBoundaryIsQuiet()) takeWhatIsDue();
  }
  /// Nothing fired, queued, asked to stop or waiting to be said: the step boundary would do nothing now, so a
  /// step that cannot raise may go without it.
  bool stepBoundaryIsQuiet() const {
    return !timer_.fired.load(std::memory_order_acquire) && !queued_ && stopSignals_.pending() == 0 &&
           !errorLinesWaiting();
  }

  void installTrap() { trapInstalled_ = true; }
  bool trapInstalled() const { return trapInstalled_; }
  std::int16_t lastError() const { return lastError_; }
  /// The system's reason (errno) behind the last caught error, 0 when it had none: what a message names,
  /// where `lastError` alone would say less.
  int lastSystemError() const { return lastSystemError_; }
  int currentError() const { return currentError_; }
  bool inErrorHandler() const { return inErrorHandler_; }
  bool inSamplingStep() const { return inSamplingStep_; }

  void setStopSignalMode(StopSignalMode mode) { stopSignalMode_ = mode; }
  /// For a step that goes on for long (reading a huge file): a stop signal that would end the program at the
  /// next boundary ends it here.
  void endOnStopSignal() {
    if (stopSignals_.pending() != 0 && stopSignalMode_ == StopSignalMode::endProgram && !ended_) endProgram();
  }
  /// Takes a stop request, 0 when there was none.
  int takeStopSignal() { return stopSignals_.take(); }
  bool stopSignalPending() const { return stopSignals_.pending() != 0; }

  /// Nothing armed, nothing due or pending: how every run starts.
  void resetEventDelivery();
  /// Starts the timer's grid during tick `currentTick` and tells the clock side, so it looks at the new due
  /// tick.
  void sampleTimerOn(std::uint64_t currentTick);
  /// Switches the timer off and drops what is queued or pending.
  void sampleTimerOff();
  /// What the clock side needs to hear when the timer is switched on.
  void setTimerSwitchedOnHook(std::function<void()> hook) { timerSwitchedOn_ = std::move(hook); }
  /// The receivers whose `programEnding` the ordinary end calls, once, before the channels close; each status
  /// it gives is noted. Null: none.
  void setReceivers(const ReadingReceivers* receivers) { receivers_ = receivers; }

  /// Records a failure for the exit status; of two failures the higher status stands, since a lost results
  /// file matters more than a lost instrument.
  void noteExitStatus(ExitStatus status) {
    if (gravity(status) > gravity(exitStatus_)) exitStatus_ = status;
  }
  ExitStatus exitStatus() const { return exitStatus_; }

  /// The ordinary end: channels closed, terminal restored, the exit status of what was recorded.
  [[noreturn]] void endProgram();
  /// The report for an error nobody catches, then the end with its key wait.
  [[noreturn]] void fatalErrorReport(int number, std::uint32_t location);
  /// The end that keeps `currentError` (the fatal report, redirected input running out): the key wait comes
  /// only while an error is being reported.
  [[noreturn]] void endKeepingError();

  /// Four hexadecimal digits, a colon and four more.
  static std::string locationText(std::uint32_t location);
  static std::uint32_t locationOf(const std::source_location& where);

  /// Lets a test stand inside the handler.
  void enterHandlerForTest() { inErrorHandler_ = true; }

 private:
  void takeWhatIsDue();
  /// `where` becomes a location only for the fatal report.
  void trap(int number, const std::source_location& where, int systemError);
  [[noreturn]] void endStoppedBeforeLogging();
  void deliver();

  SampleTimer& timer_;
  EndServices& services_;
  StopSignals& stopSignals_;
  std::function<void()> timerSwitchedOn_;
  const ReadingReceivers* receivers_ = nullptr;
  std::int16_t lastError_ = 0;
  int lastSystemError_ = 0;
  int currentError_ = 0;
  bool trapInstalled_ = false;
  bool inErrorHandler_ = false;
  bool inSamplingStep_ = false;
  bool queued_ = false;
  bool pending_ = false;
  bool ended_ = false;
  StopSignalMode stopSignalMode_ = StopSignalMode::endProgram;
  ExitStatus exitStatus_ = ExitStatus::done;
};

}  // namespace mevrak
