#include "acquire/logging_run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "acquire/instrument_return.h"
#include "acquire/logging_state.h"
#include "acquire/sampling_step.h"
#include "core/program.h"
#include "core/tick_clock.h"
#include "link/serial_line.h"
#include "results/results_file.h"
#include "text/console.h"
#include "text/number_format.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

/// One pass of the loop: a waiting key (or one a reading took while it waited), or a stop signal, ends the
/// run.
void pollOnce(Program& program, LoggingState& logging) {
  bool keyPressed = std::exchange(program.stopKeyTaken, false) || !program.console.pollKey().empty() ||
                    receiverKeyTaken(program);
  if (!keyPressed && program.control.takeStopSignal() == 0) return;
  logging.readingsEnded = true;
  program.step([&] { logging.stopRequested = true; });
  program.step([&] { program.console.printLine(""); });
  program.step([&] { program.console.printLine("Logging terminated"); });
}

/// The serial line's waits give up on a stop while the run lasts.
class StopCheckOnTheLine {
 public:
  explicit StopCheckOnTheLine(Program& program) : line_(program.line) {
    line_.setStopCheck([&program] { return stopAsked(program); });
  }
  ~StopCheckOnTheLine() { line_.setStopCheck(nullptr); }
  StopCheckOnTheLine(const StopCheckOnTheLine&) = delete;
  StopCheckOnTheLine& operator=(const StopCheckOnTheLine&) = delete;

 private:
  SerialLine& line_;
};

RunEnd runEnd(const Program& program, const LoggingState& logging) {
  if (program.control.exitStatus() == ExitStatus::instrumentLost) return RunEnd::lost;
  if (std::int64_t{program.stats.sampleCount} + logging.readingsNotKept >= program.options.sampleLimit)
    return RunEnd::done;
  return RunEnd::stopped;
}

}  // namespace

void runLogging(Program& program, LoggingState& logging) {
  const RunOptions& options = program.options;
  RunInfo& info = program.info;
  bool leave = false;

  // From here a stop signal ends the run as a key does, so its readings are kept.
  program.control.setStopSignalMode(StopSignalMode::heldForTheRun);
  program.step([&] { info.startTime = timeText(program.wallClock.now()); });
  program.step([&] { info.startDate = dateText(program.wallClock.now()); });
  program.step([&] { keepEarlierRunFiles(program); });
  program.step([&] { program.outChannel = program.channels.lowestFree(); });
  program.step([&] { openSampleFile(program); });
  program.step([&] {
    if (options.verbose) {
      program.console.printLine(
          "Logging" + numberText(options.sampleLimit, NumberKind::Int32) + " measurements with" +
          numberText(options.intervalSeconds, NumberKind::Int32) + " seconds interval ...");
    }
  });
  program.step([&] { program.console.printLine("Press any key to terminate logging ..."); });
  StopCheckOnTheLine stopCheck(program);
  program.step([&] {
    logging.timerOnNanoseconds = program.tickClock.monotonicNanoseconds();
    program.control.sampleTimerOn(program.tickClock.now());
  });
  for (auto& receiver : program.receivers) program.step([&] { receiver->loggingStarted(options, info); });
  InstrumentReturn instrumentReturn(program, logging);
  while (!leave) {
    program.step([&] { pollOnce(program, logging); });
    program.step([&] {
      instrumentReturn.onePass();
      if (logging.stopRequested) {
        leave = true;
      } else if (program.stopKeyTaken || program.control.stopSignalPending()) {
        // A stop that a reading has seen is not waited for again.
      } else if (std::optional<std::uint64_t> tick = instrumentReturn.wakeTick()) {
        program.waiter.waitForEventUntil(*tick);
      } else {
        program.waiter.waitForEvent();
      }
    });
  }
  program.step([&] { program.control.sampleTimerOff(); });
  program.step([&] { instrumentReturn.endOfRun(); });
  // A signal that came with the last reading has nothing more to stop; one that comes later waits until the
  // results file is made.
  program.control.takeStopSignal();
  program.step([&] { program.console.printLine(""); });
  program.step([&] { closeOutChannel(program); });
  program.step([&] { info.stopTime = timeText(program.wallClock.now()); });
  program.step([&] { info.stopDate = dateText(program.wallClock.now()); });
  const RunEnd end = runEnd(program, logging);
  for (auto& receiver : program.receivers)
    program.step([&] { receiver->loggingEnded(end, info, program.stats); });
  program.step([&] {
    if (options.verbose) program.console.printLine("Logging done ...");
  });
}

}  // namespace mevrak
