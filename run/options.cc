#include "run/options.h"

#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr std::size_t kCommandTailLimit = 126;
constexpr std::size_t kNameField = 12;

/// The text of `length` characters from `start`, fewer at the end of the text.
std::string_view valueAt(std::string_view text, std::size_t start, std::size_t length) {
  if (start >= text.size()) return {};
  return text.substr(start, length);
}

bool occurs(std::string_view text, std::string_view option) {
  return text.find(option) != std::string_view::npos;
}

/// A whole number from the characters after the option, or `absent`.
std::int32_t wholeOption(std::string_view text, std::string_view option, std::size_t length, NumberKind kind,
                         std::int32_t absent) {
  auto position = text.find(option);
  if (position == std::string_view::npos) return absent;
  return roundToWhole(textToNumber(valueAt(text, position + 2, length)), kind);
}

/// The name runs from after "-F" to the first blank at or after the option.
std::string nameOption(std::string_view text) {
  auto position = text.find("-F");
  if (position == std::string_view::npos) return "MEVRAK.TXT  ";
  auto end = text.find(' ', position);
  std::string name(valueAt(text, position + 2,
                           end == std::string_view::npos ? std::string_view::npos : end - position - 2));
  name.resize(kNameField, ' ');
  return name;
}

}  // namespace

std::string commandTextFrom(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) tail += ' ';
    tail += arguments[i];
  }
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  if (tail.size() > kCommandTailLimit) tail.resize(kCommandTailLimit);
  auto firstKept = tail.find_first_not_of(' ');
  tail.erase(0, firstKept == std::string::npos ? tail.size() : firstKept);
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail;
}

bool wantsUsage(std::string_view commandText) {
  return occurs(commandText, "-?") || occurs(commandText, "-H");
}

std::vector<std::string> usageLines(std::string_view version) {
  return {
      "mevrak v" + std::string(version),
      "usage: mevrak [options]",
      "  options:",
      "    -? -H        help",
      "    -Cx          commport                 default 1",
      "    -Nx          number of samples        default 100",
      "    -Ix          sample interval          default 10",
      "    -Fname       file name for results    default mevrak.txt",
      "    -V           verbose",
      "    -G           graph after logging",
      "    -O           graph only, no logging",
  };
}

RunOptions readOptions(std::string_view commandText) {
  RunOptions options;
  options.commPort = static_cast<std::int16_t>(wholeOption(commandText, "-C", 1, NumberKind::Int16, 1));
  options.sampleLimit = wholeOption(commandText, "-N", 6, NumberKind::Int32, 100);
  options.intervalSeconds = wholeOption(commandText, "-I", 6, NumberKind::Int32, 10);
  options.resultsName = nameOption(commandText);
  options.verbose = occurs(commandText, "-V");
  options.graphAfter = occurs(commandText, "-G");
  options.graphOnly = occurs(commandText, "-O");
  return options;
}

}  // namespace mevrak
