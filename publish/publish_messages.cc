/*
 * Builds the JSON texts for readings and for the run's state by joining strings. Free text goes
 * through `jsonString`, while numbers are written bare. The start and end messages share
 * `runFields`, which leaves its object open so that each can add its own ending.
 */
#include "publish/publish_messages.h"

#include <cstdio>

#include "publish/broker_settings.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

// Callers pass single bytes, so the six characters and the closing NUL fit in `escape`.
void appendEscape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

/// The length of the well-formed UTF-8 sequence at the start of `text`, 0
/// when there is none.
std::size_t utf8Length(std::string_view text) {
  // Shortest first, so that a two-byte character followed by ASCII is not taken as one of three.
  // ASCII never comes here.
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    if (isUtf8(text.substr(0, length))) return length;
  }
  return 0;
}

std::string runFields(const RunDescription& run, std::string_view state) {
  return "{\"state\": " + jsonString(state) + ", \"instrument\": " + jsonString(run.instrument) +
         ", \"settings\": " + jsonString(run.settings) +
         ", \"interval_s\": " + std::to_string(run.intervalSeconds) +
         ", \"limit\": " + std::to_string(run.limit) + ", \"start\": " + jsonString(isoTimeText(run.start));
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      std::size_t length = utf8Length(text.substr(at));
      if (length == 0) {
        appendEscape(out, byte);
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // JSON itself demands escapes only below 0x20; DEL is escaped as well.
        if (byte < 0x20 || byte == 0x7F) {
          appendEscape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  out += '"';
  return out;
}

std::string readingMessage(const TakenReading& reading, const ReadingPlace& place) {
  // A failed reading gives a bare null, not the string "null".
  return "{\"n\": " + std::to_string(place.number) +
         ", \"time\": " + jsonString(isoTimeText(reading.sentAt)) +
         ", \"elapsed_s\": " + elapsedSecondsText(place.elapsedNanoseconds) +
         ", \"reading\": " + (reading.measured() ? shortestReadingText(reading.value) : std::string("null")) +
         ", \"status\": " + jsonString(readingStatusField(reading, place)) + "}";
}

std::string_view runStateWord(RunEnd end) {
  switch (end) {
    case RunEnd::done:
      return "done";
    case RunEnd::stopped:
      return "stopped";
    case RunEnd::lost:
      return "lost";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

std::string runStartedMessage(const RunDescription& run) { return runFields(run, "logging") + "}"; }

std::string runEndedMessage(const RunDescription& run, RunEnd end, const LocalTime& stop,
                            std::int32_t readings) {
  // Repeats the start message's fields, so the end message can be read by itself.
  return runFields(run, runStateWord(end)) + ", \"stop\": " + jsonString(isoTimeText(stop)) +
         ", \"readings\": " + std::to_string(readings) + "}";
}

// Takes no run data: a last will is handed over on connecting.
std::string runGoneMessage() { return "{\"state\": \"gone\"}"; }

}  // namespace mevrak
