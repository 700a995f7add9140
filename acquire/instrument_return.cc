/*
 * Carries each absence of the instrument from the loss to its report, and decides whether the
 * readings go on or the run ends as lost. onePass opens an absence, moves the retries in
 * lineReturn_ on by one step and acts on the outcome; endOfRun closes what is still open.
 * logging_.instrumentAway is shared with the sampling step, while awaySince_ tells whether the
 * absence has been opened here.
 */
#include "acquire/instrument_return.h"

#include <string_view>

#include "acquire/logging_state.h"
#include "core/error_line.h"
#include "core/program.h"
#include "link/serial_line.h"
#include "text/console.h"
#include "text/time_text.h"

namespace mevrak {

namespace {

std::string readingsText(std::int32_t count) {
  return std::to_string(count) + (count == 1 ? " reading lost" : " readings lost");
}

}  // namespace

InstrumentReturn::InstrumentReturn(Program& program, LoggingState& logging)
    : program_(program), logging_(logging), lineReturn_(program.line, program.tickClock) {}

void InstrumentReturn::onePass() {
  Program& program = program_;
  LoggingState& logging = logging_;
  if (!logging.instrumentAway) {
    if (!program.line.deviceLost()) return;
    program.line.releaseLostDevice();
    logging.instrumentAway = true;
    beginAbsence(truncatedTimeText(program.wallClock.now()));
  } else if (!awaySince_) {
    // The flag is already up but no start is recorded, so a reading met the loss first; the
    // retries still have to be started here.
    beginAbsence(firstLostReadingTime());
  }
  // Once the readings have ended no further try is made; the absence stays open for endOfRun to
  // say.
  if (logging.readingsEnded) return;
  switch (LineReturn::Progress progress = lineReturn_.advance()) {
    case LineReturn::Progress::away:
      return;
    case LineReturn::Progress::back:
      comeBack();
      return;
    case LineReturn::Progress::anotherInstrument:
    case LineReturn::Progress::noAnswer:
      endTheRun(progress);
      return;
  }
}

std::string InstrumentReturn::firstLostReadingTime() const {
  // A reading found the line lost: the absence begins with it.
  return truncatedTimeText(logging_.reading.sentAt);
}

void InstrumentReturn::beginAbsence(std::string since) {
  awaySince_ = std::move(since);
  lineReturn_.begin(program_.info.instrumentId);
}

std::optional<std::uint64_t> InstrumentReturn::wakeTick() const {
  if (!awaySince_) return std::nullopt;
  return lineReturn_.nextTick();
}

void InstrumentReturn::sayAbsence(const std::string& until) {
  writeErrorLine("instrument away " + *awaySince_ + " to " + until + ", " +
                 readingsText(logging_.readingsLost - lostBefore_));
  // The counter covers the whole run, so the difference belongs to this absence: 2 lost before and
  // 5 now gives 3.
  lostBefore_ = logging_.readingsLost;
  awaySince_.reset();
}

void InstrumentReturn::comeBack() {
  sayAbsence(timeText(program_.wallClock.now()));
  logging_.instrumentAway = false;
}

void InstrumentReturn::endTheRun(LineReturn::Progress progress) {
  Program& program = program_;
  LoggingState& logging = logging_;
  sayAbsence(timeText(program.wallClock.now()));
  writeErrorLine(lineReturn_.notBackText(progress));
  // Nothing more is asked of whatever is there now.
  program.line.abandonReopen();
  // instrumentAway stays true on this path, so this flag keeps endOfRun from saying the absence a
  // second time.
  endedAsLost_ = true;
  logging.readingsEnded = true;
  program.step([&] { logging.stopRequested = true; });
  program.step([&] { program.console.printLine(""); });
  program.step([&] { program.console.printLine("Instrument lost, logging terminated"); });
  program.step([&] { program.control.noteExitStatus(ExitStatus::instrumentLost); });
}

void InstrumentReturn::endOfRun() {
  if (!logging_.instrumentAway || endedAsLost_) return;
  // Lost by the last reading of the run: away from then on.
  if (!awaySince_) awaySince_ = firstLostReadingTime();
  sayAbsence(timeText(program_.wallClock.now()) + " (the end of the run)");
  program_.control.noteExitStatus(ExitStatus::instrumentLost);
}

}  // namespace mevrak
