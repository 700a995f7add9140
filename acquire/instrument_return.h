#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/line_return.h"

namespace mevrak {

struct LoggingState;
struct Program;

/// The instrument's absences during a logging run. A line lost between readings is let go at once (one lost
/// by a reading is let go by the sampling step); while the instrument is away its line is tried again about
/// once a second. The same instrument back, the readings go on; another, or none answering, ends the run as a
/// lost instrument. Each absence is said on standard error with its times and the readings it cost.
class InstrumentReturn {
 public:
  InstrumentReturn(Program& program, LoggingState& logging);

  /// Once a pass of the key-polling loop; never waits.
  void onePass();
  /// The tick by which the loop should look again; none while the instrument is there.
  std::optional<std::uint64_t> wakeTick() const;
  /// At the end of the run: an absence still open is said, and the run ends as a lost instrument.
  void endOfRun();

 private:
  /// Says the absence that ends now, its end time `until`.
  void sayAbsence(const std::string& until);
  /// The absence began at `since`; the line is tried again from now.
  void beginAbsence(std::string since);
  std::string firstLostReadingTime() const;
  void comeBack();
  void endTheRun(LineReturn::Progress progress);

  Program& program_;
  LoggingState& logging_;
  LineReturn lineReturn_;
  /// When the absence in progress began; empty while the instrument is there.
  std::optional<std::string> awaySince_;
  /// `readingsLost` at the end of the last absence.
  std::int32_t lostBefore_ = 0;
  /// Another instrument, or none, answered: the run is ending as a lost one.
  bool endedAsLost_ = false;
};

}  // namespace mevrak
