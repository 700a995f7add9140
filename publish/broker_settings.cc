/*
 * Turns the broker's environment variables into checked settings, or into one line that says why
 * no run can start. The checks run in a fixed order and the first fault ends them: scheme,
 * credentials in the address, host and port, topic, CA file, user, discovery prefix, password. The
 * address is cut up through views into the environment's own string, and the parts that pass are
 * copied into the settings. One UTF-8 scanner serves topic, prefix and user name, and its count of
 * good bytes also gives the position named in a message.
 */
#include "publish/broker_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace mevrak {

namespace {

constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;
// A topic is at most 65535 bytes on the wire; the status topic adds "/status".
constexpr std::size_t kLongestTopic = 65535 - 7;

// Repeats the value as it was given, so a message that must not show its value builds a
// BrokerRefusal directly.
BrokerRefusal refusal(std::string_view name, std::string_view value, std::string_view reason) {
  return {std::string(name) + "=" + std::string(value) + ": " + std::string(reason) + "; no run starts"};
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char given) {
           return std::tolower(static_cast<unsigned char>(given)) == expected;
         });
}

// Declared ahead for topicFault. The discovery prefix goes straight to this check, since an empty
// prefix means no discovery while an empty topic is a fault.
std::optional<std::string> topicTextFault(std::string_view topic);

/// A port of 1 to 65535 written in digits, or nothing.
std::optional<int> portNumber(std::string_view text) {
  // Five digits at most keep the sum at 99999 or below, so it cannot overflow. Leading zeros count
  // towards the five: "01883" gives 1883, "001883" gives nothing.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    port = port * 10 + (digit - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

/// What is wrong with a topic to publish on, or nothing. A broker refuses each message on a topic that is not
/// UTF-8 text, and a control character is no part of a name a subscriber can give.
std::optional<std::string> topicFault(std::string_view topic) {
  if (topic.empty()) return "no topic (mqtt://HOST[:PORT]/TOPIC)";
  return topicTextFault(topic);
}

std::optional<std::string> topicTextFault(std::string_view topic) {
  if (topic.find_first_of("+#") != std::string_view::npos) return "a topic to publish on has no + or #";
  // front() needs a character; both callers deal with an empty text before they come here.
  if (topic.front() == '$') return "topics that begin with $ are the broker's own";
  if (topic.size() > kLongestTopic) return "the topic is too long";
  auto control = std::find_if(topic.begin(), topic.end(), [](char byte) {
    return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F;
  });
  std::size_t utf8End = utf8Prefix(topic);
  std::size_t controlAt = static_cast<std::size_t>(control - topic.begin());
  // Of two faults the earlier one is named. In "a\nb\xff" the control character is at 1 and the
  // good prefix ends at 3, so byte 2 is reported, counted from 1; in "a\xffb\n" the prefix ends at
  // 1, before the control character at 3, and the UTF-8 message follows.
  if (controlAt < topic.size() && controlAt <= utf8End) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(*control));
    return "the topic holds a control character (" + std::string(code) + ") at byte " +
           std::to_string(controlAt + 1);
  }
  if (utf8End < topic.size()) return "the topic is not UTF-8 text from byte " + std::to_string(utf8End + 1);
  return std::nullopt;
}

}  // namespace

std::string BrokerSettings::endpoint() const {
  // A colon in the host can only have come from a bracketed address, as readBrokerSettings cuts
  // other hosts at their first colon. "::1" with port 1884 gives "[::1]:1884".
  std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return name + ":" + std::to_string(port);
}

bool isUtf8(std::string_view text) { return utf8Prefix(text) == text.size(); }

std::size_t utf8Prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    // The high bits of the lead byte give the sequence's length; 0 marks a byte that cannot begin
    // one, such as a continuation byte.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) return at;
    // The mask drops the length bits of a longer lead. For E2 82 AC, 0xE2 & 0x0F is 2, and six
    // bits from each following byte make 0x82, then 0x20AC.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) return at;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return at;
    at += length;
  }
  return at;
}

std::variant<std::monostate, BrokerSettings, BrokerRefusal> readBrokerSettings(
    const BrokerEnvironment& environment, FileSystem& files) {
  // With no address the other variables are not looked at, so a password without a user is no
  // fault here.
  if (!environment.address || environment.address->empty()) return std::monostate{};
  const std::string& address = *environment.address;
  constexpr std::string_view kName = "MEVRAK_MQTT";
  BrokerSettings settings;
  std::string_view rest;
  if (startsWithIgnoringCase(address, "mqtts://")) {
    settings.tls = true;
    settings.port = kTlsPort;
    rest = std::string_view(address).substr(8);
  } else if (startsWithIgnoringCase(address, "mqtt://")) {
    settings.port = kPlainPort;
    rest = std::string_view(address).substr(7);
  } else {
    return refusal(kName, address, "the scheme is not mqtt:// or mqtts://");
  }
  std::size_t slash = rest.find('/');
  // The authority ends at the first slash, so an @ or a colon in the topic is left alone. With no
  // slash it is the whole rest, and the empty topic is refused further down.
  std::string_view authority = rest.substr(0, slash);
  std::string_view topic = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The value is not repeated here: what stands before an @ may be a password.
  if (authority.find('@') != std::string_view::npos) {
    return BrokerRefusal{
        "MEVRAK_MQTT: a user name or password in the address is not taken (give them in "
        "MEVRAK_MQTT_USER and MEVRAK_MQTT_PASSWORD); no run starts"};
  }
  std::string_view portText;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refusal(kName, address, "an IPv6 address lacks its ]");
    settings.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return refusal(kName, address, "the port does not follow ]:");
    if (!after.empty()) portText = after.substr(1);
    // A bare colon has to be caught here: it leaves portText empty, which below means that no port
    // was given and the scheme's port stays.
    if (after == ":") return refusal(kName, address, "the port is not a number of 1 to 65535");
  } else {
    std::size_t colon = authority.find(':');
    settings.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return refusal(kName, address, "the port is not a number of 1 to 65535");
    }
  }
  if (settings.host.empty()) return refusal(kName, address, "no host (mqtt://HOST[:PORT]/TOPIC)");
  if (!portText.empty()) {
    std::optional<int> port = portNumber(portText);
    if (!port) return refusal(kName, address, "the port is not a number of 1 to 65535");
    settings.port = *port;
  }
  if (std::optional<std::string> fault = topicFault(topic)) return refusal(kName, address, *fault);
  settings.topic = std::string(topic);

  if (environment.caFile && !environment.caFile->empty()) {
    if (!settings.tls) {
      return refusal("MEVRAK_MQTT_CAFILE", *environment.caFile,
                     "a CA file is for mqtts://, and MEVRAK_MQTT asks for a connection in the clear");
    }
    try {
      // Opened and closed at once: this shows that the file can be opened, not that it holds
      // certificates.
      files.openForReading(*environment.caFile, LinkPolicy::follow)->close();
    } catch (const NotRegularFileError& failure) {
      return refusal("MEVRAK_MQTT_CAFILE", *environment.caFile,
                     std::string("is ") + kindText(failure.found()) + ", not a file of certificates");
    } catch (const FileSystemError& failure) {
      return refusal("MEVRAK_MQTT_CAFILE", *environment.caFile,
                     std::string("cannot be read (") + std::strerror(failure.systemError()) + ")");
    }
    settings.caFile = *environment.caFile;
  }
  if (environment.user && !environment.user->empty()) {
    // The password gets no such check, because MQTT carries it as binary data.
    if (!isUtf8(*environment.user)) return refusal("MEVRAK_MQTT_USER", *environment.user, "not UTF-8 text");
    settings.user = environment.user;
  }
  if (environment.discovery && !environment.discovery->empty()) {
    if (std::optional<std::string> fault = topicTextFault(*environment.discovery)) {
      std::string reason = *fault;
      // The shared messages speak of a topic; those that say "the topic" are reworded, and the
      // others fit a prefix as they are.
      std::size_t topicWord = reason.find("the topic");
      if (topicWord != std::string::npos) reason.replace(topicWord, 9, "the prefix");
      return refusal("MEVRAK_MQTT_DISCOVERY", *environment.discovery, reason);
    }
    settings.discoveryPrefix = *environment.discovery;
  }
  if (environment.password && !environment.password->empty()) {
    // Asks the settings, not the environment, so an empty user name counts as none. The user must
    // therefore be read before this.
    if (!settings.user) {
      return BrokerRefusal{"MEVRAK_MQTT_PASSWORD is given without MEVRAK_MQTT_USER; no run starts"};
    }
    settings.password = environment.password;
  }
  return settings;
}

}  // namespace mevrak
