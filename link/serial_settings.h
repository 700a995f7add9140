#pragma once

#include <optional>
#include <string_view>

namespace mevrak {

enum class Parity { none, even, odd, mark, space };

/// The line settings of one serial port, as its settings text gives them. Fields the text does not name keep
/// the values below.
struct SerialSettings {
  int portNumber = 1;
  int bitRate = 9600;
  Parity parity = Parity::none;
  int dataBits = 8;
  int stopBits = 1;
  /// Every 0x0D written is followed by a 0x0A. On only when the text names LF.
  bool lineFeedAfterCr = false;
  /// How long opening waits for DSR.
  int openWaitMs = 2500;
  /// How long sending a byte waits for CTS and for DSR; 0 means that line is not watched.
  int ctsTimeoutMs = 1000;
  int dsrTimeoutMs = 1000;
  /// DCD is never watched.
  int dcdTimeoutMs = 0;
  int receiveQueueBytes = 512;
  int transmitQueueBytes = 512;
};

/// The fixed settings text of port 1 or 2; none for any other number.
std::optional<std::string_view> serialSettingsText(int portNumber);

/// Reads "COMn:speed,parity,data,stop" followed by the options "LF" and "OPnnnn" in any order. An empty
/// positional piece keeps its value; anything else the text holds that is not one of these makes it no
/// settings text.
std::optional<SerialSettings> parseSerialSettings(std::string_view text);

}  // namespace mevrak
