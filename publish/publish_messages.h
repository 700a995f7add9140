#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading_receiver.h"
#include "core/run_state.h"
#include "core/wall_clock.h"

namespace mevrak {

/// `text` as a JSON string with its quotes. Quotes, backslashes and control characters are escaped; a byte
/// that is not part of well-formed UTF-8 is taken as the character of that number (Latin-1), so that any
/// reply of the instrument makes valid JSON and keeps its bytes.
std::string jsonString(std::string_view text);

/// A reading as a JSON number that is always read as one with a fraction: the shortest text that reads back
/// as the same Real32, with ".0" added to a whole number ("0.0", "6.0", "1e-06", "1.5").
std::string jsonReadingNumber(float value);

/// What the run's messages tell besides each reading and its state.
struct RunDescription {
  /// The run's own identifier, the same in each of its messages.
  std::string run = {};
  std::string instrument = {};
  std::string settings = {};
  /// The unit of the readings; none when the settings name no known function.
  std::optional<std::string> unit = std::nullopt;
  std::int32_t intervalSeconds = 0;
  std::int32_t limit = 0;
  LocalTime start = {};
};

/// A new run identifier: a random UUID (version 4) in its usual text.
std::string newRunIdentifier();

/// One reading as the broker gets it, with the CSV file's fields, then the unit and the run: {"n": 1, "time":
/// "...", "elapsed_s": 0.989, "reading": 1.5, "status": "ok", "unit": "V", "run": "..."}; "reading" is null
/// for a failed reading, and "status" "not_kept" for one the results file does not hold; "unit" is null when
/// it is not known.
std::string readingMessage(const TakenReading& reading, const ReadingPlace& place, const RunDescription& run);

/// The run's state on TOPIC/run: "logging" while it lasts, then "done", "stopped" or "lost".
std::string_view runStateWord(RunEnd end);

/// {"state": "logging", "run": ..., "instrument": ..., "settings": ..., "unit": ..., "interval_s": ...,
/// "limit": ..., "start": ...}
std::string runStartedMessage(const RunDescription& run);
/// The same with the end's state, then the stop time and the readings taken.
std::string runEndedMessage(const RunDescription& run, RunEnd end, const LocalTime& stop,
                            std::int32_t readings);

/// What TOPIC/status holds: "online" while a connection stands, "offline" after a clean end and as the last
/// will.
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

/// A retained message that tells Home Assistant of a sensor.
struct DiscoveryMessage {
  std::string topic;
  std::string payload;
};

/// The node of a bench in discovery topics: its topic with every character but letters, digits, '_' and '-'
/// made '_'.
std::string discoveryNode(std::string_view topic);

/// The Home Assistant discovery configurations under `prefix` for the readings on `topic` (a sensor of the
/// reading, with the unit, and one of each reading's status), their device taken from the instrument's
/// identity.
std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, std::string_view topic,
                                                const RunDescription& run);

}  // namespace mevrak
