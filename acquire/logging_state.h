#pragma once

#include <cstdint>

#include "core/run_state.h"

namespace mevrak {

/// What a logging run keeps between its readings. The sampling step, the key-polling loop and the
/// instrument's return share it; nothing outside the logging run looks at it.
struct LoggingState {
  bool stopRequested = false;
  /// No further reading starts: a key, a stop signal or a lost instrument ended the run.
  bool readingsEnded = false;
  /// The reading just taken: how it came out and when it was asked for.
  TakenReading reading;
  /// Readings taken whose sample line the disk refused: counted for the limit, in no statistic.
  std::int32_t readingsNotKept = 0;
  /// The line was lost during the run and the instrument is not back: each reading due meanwhile fails in its
  /// place without asking it.
  bool instrumentAway = false;
  /// The readings that failed because the instrument was lost or away.
  std::int32_t readingsLost = 0;
  /// When the sampling timer was switched on, on the tick clock's monotonic time: the readings' elapsed times
  /// count from here.
  std::int64_t timerOnNanoseconds = 0;
};

}  // namespace mevrak
