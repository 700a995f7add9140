#include "acquire/sampling_step.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "acquire/logging_state.h"
#include "core/program.h"
#include "link/serial_line.h"
#include "results/results_file.h"
#include "text/console.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr int kProgressRestColumn = 30;

/// The instrument's overrange reply is +9.9E+37: a value this large is no measurement.
constexpr double kOverloadMagnitude = 9.9e37;

/// What the read and its reply make of the reading. A conversion that fails still raises its error for the
/// trap, once the status says why.
void takeReading(TakenReading& reading, ReadEnd end, const std::string& reply) {
  switch (end) {
    case ReadEnd::reply:
      break;
    case ReadEnd::noReply:
    case ReadEnd::givenUp:
      reading.status = ReadingStatus::noReply;
      return;
    case ReadEnd::lineError:
      reading.status = ReadingStatus::lineError;
      return;
    case ReadEnd::deviceLost:
    case ReadEnd::notOpen:
      reading.status = ReadingStatus::instrumentLost;
      return;
  }
  try {
    std::optional<double> number = numberIn(reply);
    reading.status = ReadingStatus::noNumber;
    if (!number) return;
    if (std::fabs(*number) >= kOverloadMagnitude) {
      reading.status = ReadingStatus::overload;
      return;
    }
    reading.status = ReadingStatus::outOfRange;
    reading.value = toReal32(*number);
    reading.status = ReadingStatus::ok;
  } catch (const NumberedError& failure) {
    reading.status =
        failure.number() == error::overflow ? ReadingStatus::outOfRange : ReadingStatus::noNumber;
    throw;
  }
}

/// The Real32 sum while it holds; once it would overflow, the mean comes from the Real64 sum that runs beside
/// it.
void addToSum(SampleStats& stats, const TakenReading& reading) {
  if (!reading.measured()) return;
  stats.sumReal64 += reading.value;
  if (stats.sumOverflowed) return;
  double sum = static_cast<double>(stats.sumValue) + reading.value;
  if (!fitsReal32(sum)) {
    stats.sumOverflowed = true;
    return;
  }
  stats.sumValue = toReal32(sum);
}

}  // namespace

bool receiverKeyTaken(Program& program) {
  bool taken = false;
  for (auto& receiver : program.receivers) taken = receiver->takeStopKey() || taken;
  return taken;
}

bool stopAsked(Program& program) {
  if (!program.stopKeyTaken)
    program.stopKeyTaken = !program.console.pollKey().empty() || receiverKeyTaken(program);
  return program.stopKeyTaken || program.control.stopSignalPending();
}

void samplingStep(Program& program, LoggingState& logging) {
  SampleStats& stats = program.stats;
  TakenReading& reading = logging.reading;
  std::string reply;
  std::string valueText;
  // A reading the sample file does not hold is in no count and no statistic.
  const SampleStats before = stats;
  bool kept = false;

  // Once a stop is asked for, no reading starts and one in progress is given up; once the limit is reached
  // none starts either, however late the last reading was.
  if (logging.readingsEnded || logging.stopRequested || stopAsked(program)) return;
  // While the instrument is away its line is not touched.
  const bool away = logging.instrumentAway;
  // A line in step is not waited for: the look for a stop just made still stands.
  const bool waitsForStep = !away && !program.line.inStep();
  program.step([&] {
    if (!away) program.line.bringInStep();
  });
  if (waitsForStep && stopAsked(program)) return;
  program.step([&] {
    reading = {.sentTick = program.tickClock.now(),
               .sentAt = program.wallClock.now(),
               .sentNanoseconds = program.tickClock.monotonicNanoseconds()};
  });
  program.step([&] {
    if (!away) program.line.sendCommand("DMM:VAL?", Reply::expected);
  });
  if (stopAsked(program)) return;
  program.step([&] {
    if (!away) reply = program.line.readReply();
  });
  if (!away && program.line.lastReadEnd() == ReadEnd::givenUp) return;
  program.step([&] { takeReading(reading, away ? ReadEnd::notOpen : program.line.lastReadEnd(), reply); });
  // The first measurement sets the minimum and the maximum, whatever its size.
  program.step([&] {
    if (reading.measured() && (stats.measuredCount == 0 || reading.value < stats.minValue))
      stats.minValue = reading.value;
  });
  program.step([&] {
    if (reading.measured() && (stats.measuredCount == 0 || reading.value > stats.maxValue))
      stats.maxValue = reading.value;
  });
  program.step([&] { addToSum(stats, reading); });
  program.step([&] {
    valueText = reading.measured() ? leftTrim(numberText(reading.value, NumberKind::Real32))
                                   : std::string(readingStatusText(reading.status));
  });
  program.step([&] {
    if (reading.measured()) {
      writeSampleLine(program, reading.value);
    } else {
      writeFailedSampleLine(program);
    }
    kept = true;
  });
  program.step([&] {
    const ReadingPlace place{stats.sampleCount + logging.readingsNotKept + 1,
                             reading.sentNanoseconds - logging.timerOnNanoseconds, kept};
    for (auto& receiver : program.receivers) program.step([&] { receiver->readingTaken(reading, place); });
  });
  program.step([&] { program.console.setCursor(std::nullopt, 1); });
  program.step([&] {
    if (!kept) {
      stats = before;
      ++logging.readingsNotKept;
      return;
    }
    if (stats.sampleCount == std::numeric_limits<std::int32_t>::max()) raiseError(error::overflow);
    ++stats.sampleCount;
    if (reading.measured()) ++stats.measuredCount;
  });
  program.step([&] {
    if (!kept) return;
    // The progress line goes out in one write.
    Console::HeldOutput held(program.console);
    program.console.printNumber(stats.sampleCount, NumberKind::Int32, Separator::zone);
    program.console.printItem(valueText, Separator::zone);
    program.console.tabTo(kProgressRestColumn);
    program.console.printItem("", Separator::none);
  });
  program.step([&] {
    // The limit counts the readings taken, kept or not.
    if (std::int64_t{stats.sampleCount} + logging.readingsNotKept >= program.options.sampleLimit)
      logging.stopRequested = true;
  });
  program.step([&] {
    // A lost line is let go at once; the logging run tries to bring it back.
    if (reading.status != ReadingStatus::instrumentLost) return;
    ++logging.readingsLost;
    if (away) return;
    program.line.releaseLostDevice();
    logging.instrumentAway = true;
  });
}

}  // namespace mevrak
