/*
 * Builds the texts sent to the broker: readings, the state of a run and the sensor configurations
 * for Home Assistant. JSON is put together by hand, with each text from outside passed through one
 * escaping function, so a new text field must go through it too. The run's identifier is made once
 * and then handed in with the description, which ties the messages of a run together. Key names
 * and topic endings written in one message are relied on by the discovery templates, so they have
 * to change together.
 */
#include "publish/publish_messages.h"

#include <array>
#include <cstdio>
#include <random>

#include "publish/broker_settings.h"
#include "results/reading_log.h"

namespace mevrak {

namespace {

// The codes passed in are below 0x100, so the escape is six characters and fits with its end mark.
void appendEscape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

/// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8Length(std::string_view text) {
  // Starts at 2 because the caller comes here only with a first byte of 0x80 or more. The shortest
  // length that passes is exactly one sequence, as anything longer would already have passed
  // without its tail.
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    if (isUtf8(text.substr(0, length))) return length;
  }
  return 0;
}

std::string jsonOrNull(const std::optional<std::string>& text) {
  return text ? jsonString(*text) : std::string("null");
}

// Leaves the object open: the caller adds further fields, if any, and the closing brace.
std::string runFields(const RunDescription& run, std::string_view state) {
  return "{\"state\": " + jsonString(state) + ", \"run\": " + jsonString(run.run) +
         ", \"instrument\": " + jsonString(run.instrument) + ", \"settings\": " + jsonString(run.settings) +
         ", \"unit\": " + jsonOrNull(run.unit) + ", \"interval_s\": " + std::to_string(run.intervalSeconds) +
         ", \"limit\": " + std::to_string(run.limit) + ", \"start\": " + jsonString(isoTimeText(run.start));
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // miss the next test.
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

std::string jsonReadingNumber(float value) {
  std::string text = shortestReadingText(value);
  // An exponent already marks the number as one with a fraction, so "1e-06" stays as it is while
  // "6" becomes "6.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string newRunIdentifier() {
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(source());
  // Keeps the low half and sets the high one: 0xA7 becomes 0x47.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (at == 4 || at == 6 || at == 8 || at == 10) text += '-';
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[at]);
    text += pair;
  }
  return text;
}

std::string readingMessage(const TakenReading& reading, const ReadingPlace& place,
                           const RunDescription& run) {
  // The value is used only for a measured reading; otherwise "reading" is null and the status
  // tells why.
  return "{\"n\": " + std::to_string(place.number) +
         ", \"time\": " + jsonString(isoTimeText(reading.sentAt)) +
         ", \"elapsed_s\": " + elapsedSecondsText(place.elapsedNanoseconds) +
         ", \"reading\": " + (reading.measured() ? jsonReadingNumber(reading.value) : std::string("null")) +
         ", \"status\": " + jsonString(readingStatusField(reading, place)) +
         ", \"unit\": " + jsonOrNull(run.unit) + ", \"run\": " + jsonString(run.run) + "}";
}

std::string_view runStateWord(RunEnd end) {
  // With no default, a compiler that checks switches can point out a new RunEnd value that has no
  // word here. The return below serves a value outside the enumeration.
  switch (end) {
    case RunEnd::done:
      return "done";
    case RunEnd::stopped:
      return "stopped";
    case RunEnd::lost:
      return "lost";
  }
  return "";
}

std::string runStartedMessage(const RunDescription& run) { return runFields(run, "logging") + "}"; }

std::string runEndedMessage(const RunDescription& run, RunEnd end, const LocalTime& stop,
                            std::int32_t readings) {
  return runFields(run, runStateWord(end)) + ", \"stop\": " + jsonString(isoTimeText(stop)) +
         ", \"readings\": " + std::to_string(readings) + "}";
}

std::string discoveryNode(std::string_view topic) {
  std::string node(topic);
  // Works byte by byte, so a letter of two UTF-8 bytes becomes two underscores: "lab/räum" gives
  // "lab_r__um".
  for (char& each : node) {
    bool kept = (each >= 'a' && each <= 'z') || (each >= 'A' && each <= 'Z') ||
                (each >= '0' && each <= '9') || each == '_' || each == '-';
    if (!kept) each = '_';
  }
  return node;
}

namespace {

/// The identity's fields: maker, model, serial number, firmware.
std::array<std::string, 4> identityFields(std::string_view identity) {
  // Missing fields stay empty and are then left out of the device. "A,B,C,1,2" gives "A", "B", "C"
  // and "1,2".
  std::array<std::string, 4> fields;
  std::size_t field = 0;
  for (char each : identity) {
    // The firmware field keeps any further commas.
    if (each == ',' && field < fields.size() - 1) {
      ++field;
    } else {
      fields[field] += each;
    }
  }
  return fields;
}

// Both sensors carry the same identifier, by which Home Assistant puts them under one device.
std::string deviceBlock(std::string_view topic, const RunDescription& run) {
  std::array<std::string, 4> identity = identityFields(run.instrument);
  std::string block = "{\"identifiers\": [" + jsonString("mevrak_" + discoveryNode(topic)) +
                      "], \"name\": " + jsonString(std::string(topic));
  if (!identity[0].empty()) block += ", \"manufacturer\": " + jsonString(identity[0]);
  if (!identity[1].empty()) block += ", \"model\": " + jsonString(identity[1]);
  if (!identity[2].empty()) block += ", \"serial_number\": " + jsonString(identity[2]);
  if (!identity[3].empty()) block += ", \"sw_version\": " + jsonString(identity[3]);
  return block + "}";
}

}  // namespace

std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, std::string_view topic,
                                                const RunDescription& run) {
  // Goes into both the configuration topics and the unique ids, so a change here makes Home
  // Assistant see new sensors.
  std::string object = "mevrak_" + discoveryNode(topic);
  std::string base = std::string(prefix) + "/sensor/" + object + "/";
  std::string own = std::string(topic);
  // Starts with a comma because it follows each sensor's own fields. The interval is widened
  // before it is tripled, as 3 times a large 32-bit value would overflow; an interval of 10 lets a
  // reading stand for 30 seconds. No availability payloads are given, as "online" and "offline"
  // are Home Assistant's defaults.
  std::string common =
      ", \"state_topic\": " + jsonString(own) + ", \"availability_topic\": " + jsonString(own + "/status") +
      ", \"json_attributes_topic\": " + jsonString(own + "/run") +
      ", \"expire_after\": " + std::to_string(3 * static_cast<std::int64_t>(run.intervalSeconds)) +
      ", \"device\": " + deviceBlock(topic, run);
  // The template picks the "reading" key that readingMessage writes, and the status sensor below
  // does the same with "status".
  std::string reading = "{\"name\": \"Reading\", \"unique_id\": " + jsonString(object + "_reading") +
                        ", \"value_template\": \"{{ value_json.reading }}\"";
  if (run.unit) {
    reading += ", \"unit_of_measurement\": " + jsonString(*run.unit);
    // A unit other than these two is still shown, but without a device class.
    if (*run.unit == "V") reading += ", \"device_class\": \"voltage\"";
    if (*run.unit == "A") reading += ", \"device_class\": \"current\"";
  }
  // Marks the reading as a number to keep statistics of; the status is a word and goes without it.
  reading += ", \"state_class\": \"measurement\"" + common + "}";
  std::string status = "{\"name\": \"Reading status\", \"unique_id\": " + jsonString(object + "_status") +
                       ", \"value_template\": \"{{ value_json.status }}\"" + common + "}";
  // With the prefix "homeassistant" and the topic "lab/bench1" the first goes to
  // "homeassistant/sensor/mevrak_lab_bench1/reading/config".
  return {{base + "reading/config", reading}, {base + "status/config", status}};
}

}  // namespace mevrak
