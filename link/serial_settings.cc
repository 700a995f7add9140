/*
 * Turns a serial port's settings text into a SerialSettings value and supplies the fixed texts for
 * ports 1 and 2. Parsing cuts at the first colon: the port number lies before it, comma-separated
 * pieces after it. The first four pieces are read by position, the rest as options in any order.
 * The first piece that does not fit ends the parse with nullopt, so callers never get half-filled
 * settings.
 */
#include "link/serial_settings.h"

#include <charconv>
#include <vector>

namespace mevrak {

namespace {

// Empty pieces are kept because position carries meaning: ",,7" gives "", "" and "7". The pieces
// are views into the caller's text.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

/// Digits only, no sign, no blanks, within 0 to `largest`.
std::optional<int> wholeNumber(std::string_view digits, int largest) {
  if (digits.empty()) return std::nullopt;
  int value = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars is content with leading digits: "96OO" yields 96 with `end` at the first O, so
  // `end` must be compared too.
  if (failure != std::errc() || end != digits.data() + digits.size() || value < 0 || value > largest) {
    return std::nullopt;
  }
  return value;
}

std::optional<Parity> parityOf(std::string_view letter) {
  if (letter == "N") return Parity::none;
  if (letter == "E") return Parity::even;
  if (letter == "O") return Parity::odd;
  if (letter == "M") return Parity::mark;
  if (letter == "S") return Parity::space;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> serialSettingsText(int portNumber) {
  if (portNumber == 1) return "COM1:9600,N,8,1,LF,OP2500";
  if (portNumber == 2) return "COM2:9600,N,8,1,LF,OP2500";
  return std::nullopt;
}

std::optional<SerialSettings> parseSerialSettings(std::string_view text) {
  constexpr std::string_view kPrefix = "COM";
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  SerialSettings settings;
  // The prefix holds no colon, so `colon` is at least 3 here and the subtraction cannot wrap.
  std::optional<int> port = wholeNumber(text.substr(kPrefix.size(), colon - kPrefix.size()), 9);
  if (!port || *port == 0) return std::nullopt;
  settings.portNumber = *port;

  std::vector<std::string_view> pieces = splitAtCommas(text.substr(colon + 1));
  std::size_t index = 0;
  // Takes the next piece, or nullopt once they run out, so a shorter text leaves the later fields
  // at their defaults.
  auto positional = [&]() -> std::optional<std::string_view> {
    return index < pieces.size() ? std::optional(pieces[index++]) : std::nullopt;
  };
  if (auto speed = positional(); speed && !speed->empty()) {
    std::optional<int> value = wholeNumber(*speed, 115200);
    if (!value || *value == 0) return std::nullopt;
    settings.bitRate = *value;
  }
  if (auto letter = positional(); letter && !letter->empty()) {
    std::optional<Parity> value = parityOf(*letter);
    if (!value) return std::nullopt;
    settings.parity = *value;
  }
  if (auto bits = positional(); bits && !bits->empty()) {
    std::optional<int> value = wholeNumber(*bits, 8);
    if (!value || *value < 5) return std::nullopt;
    settings.dataBits = *value;
  }
  if (auto bits = positional(); bits && !bits->empty()) {
    std::optional<int> value = wholeNumber(*bits, 2);
    if (!value || *value < 1) return std::nullopt;
    settings.stopBits = *value;
  }
  // A repeated option overwrites the earlier one; an empty one, as after a trailing comma, is
  // rejected.
  for (; index < pieces.size(); ++index) {
    std::string_view option = pieces[index];
    if (option == "LF") {
      settings.lineFeedAfterCr = true;
    } else if (option.substr(0, 2) == "OP") {
      std::optional<int> value = wholeNumber(option.substr(2), 65535);
      if (!value) return std::nullopt;
      settings.openWaitMs = *value;
    } else {
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace mevrak
