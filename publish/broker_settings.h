#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/file_system.h"

namespace mevrak {

/// The environment's word on a broker: MEVRAK_MQTT, MEVRAK_MQTT_CAFILE, MEVRAK_MQTT_USER,
/// MEVRAK_MQTT_PASSWORD and MEVRAK_MQTT_DISCOVERY, each absent when unset.
struct BrokerEnvironment {
  std::optional<std::string> address = std::nullopt;
  std::optional<std::string> caFile = std::nullopt;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;
  /// MEVRAK_MQTT_DISCOVERY: the prefix of Home Assistant's discovery topics.
  std::optional<std::string> discovery = std::nullopt;
};

/// Where the readings go and how the connection is made.
struct BrokerSettings {
  bool tls = false;
  std::string host;
  int port = 1883;
  /// Readings go to `topic`, the run's state to `topic` + "/run".
  std::string topic;
  /// Empty: the system's certificate authorities check the server.
  std::string caFile;
  std::optional<std::string> user = std::nullopt;
  std::optional<std::string> password = std::nullopt;

  /// "HOST:PORT" for messages, with brackets round an IPv6 address.
  std::string endpoint() const;
  std::string runTopic() const { return topic + "/run"; }
  /// "online" or "offline", retained.
  std::string statusTopic() const { return topic + "/status"; }
  /// Empty: no Home Assistant discovery.
  std::string discoveryPrefix;
};

/// Why a setting cannot be used: one line for standard error, which never holds the password.
struct BrokerRefusal {
  std::string line;
};

/// No broker asked for (MEVRAK_MQTT unset or empty), the settings, or the refusal. The CA file must be
/// readable now, so that a run is not refused halfway.
std::variant<std::monostate, BrokerSettings, BrokerRefusal> readBrokerSettings(
    const BrokerEnvironment& environment, FileSystem& files);

/// Whether `text` is well-formed UTF-8, as MQTT asks of topics and user names.
bool isUtf8(std::string_view text);
/// How many bytes at the start of `text` are well-formed UTF-8, whole sequences only.
std::size_t utf8Prefix(std::string_view text);

}  // namespace mevrak
