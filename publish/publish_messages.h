#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/reading_receiver.h"
#include "core/run_state.h"
#include "core/wall_clock.h"

namespace mevrak {

/// `text` as a JSON string with its quotes. Quotes, backslashes and control
/// characters are escaped; a byte that is not part of well-formed UTF-8 is
/// taken as the character of that number (Latin-1), so that any reply of the
/// instrument makes valid JSON and keeps its bytes.
std::string jsonString(std::string_view text);

/// One reading as the broker gets it, with the CSV file's fields:
/// {"n": 1, "time": "...", "elapsed_s": 0.989, "reading": 1.5, "status": "ok"};
/// "reading" is null for a failed reading, and "status" "not_kept" for one
/// the results file does not hold.
std::string readingMessage(const TakenReading& reading, const ReadingPlace& place);

/// The run's state on TOPIC/run: "logging" while it lasts, then "done",
/// "stopped" or "lost"; "gone" is the last will, for a program that died.
std::string_view runStateWord(RunEnd end);

/// What the run message tells besides its state.
struct RunDescription {
  std::string instrument = {};
  std::string settings = {};
  std::int32_t intervalSeconds = 0;
  std::int32_t limit = 0;
  LocalTime start = {};
};

/// {"state": "logging", "instrument": ..., "settings": ..., "interval_s": ...,
/// "limit": ..., "start": ...}
std::string runStartedMessage(const RunDescription& run);
/// The same with the end's state, then the stop time and the readings taken.
std::string runEndedMessage(const RunDescription& run, RunEnd end, const LocalTime& stop,
                            std::int32_t readings);
/// The last will: {"state": "gone"}.
std::string runGoneMessage();

}  // namespace mevrak
