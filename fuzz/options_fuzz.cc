// Any argument list gives options (and the lines said of them), the usage text, or a numbered error that the
// fatal report can name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/numbered_error.h"
#include "run/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevrak;
  // Arguments are separated by NUL bytes, as in argv.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::string commandText = commandTextFrom(arguments);
  if (commandText.size() > 126) std::abort();
  if (wantsUsage(commandText)) {
    if (usageLines("0.96").size() != 11) std::abort();
    return 0;
  }
  RunOptions options;
  try {
    options = readOptions(commandText);
  } catch (const NumberedError& failure) {
    if (failure.number() != error::overflow && failure.number() != error::typeMismatch) std::abort();
    if (errorMessage(failure.number()).empty()) std::abort();
    return 0;
  }
  if (options.resultsName.size() != 12) std::abort();
  // What standard error says of the values never fails where the options could be read.
  for (const std::string& note : optionNotes(arguments, options)) {
    if (note.empty()) std::abort();
  }
  // Each word no rule reads is named as written, and only a word of the command text.
  for (const std::string& note : ignoredWordNotes(arguments)) {
    std::string word = note.substr(0, note.find(" is not "));
    if (word.empty() || word.find(' ') != std::string::npos) std::abort();
    std::string upper = word;
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (commandText.find(upper) == std::string::npos) std::abort();
  }
  return 0;
}
