/*
 * Finds the unit of a run's readings in the DMM settings reply. runUnit takes the function's name
 * from dmmFunctionOf and looks it up with unitOfFunction, both ignoring case. When either gives
 * nothing, it writes an error line, once for each distinct settings text, with the texts already
 * reported kept in a set that a mutex guards.
 */
#include "results/dmm_unit.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "core/error_line.h"

namespace mevrak {

namespace {

std::string upperCase(std::string_view text) {
  std::string upper(text);
  // toupper is undefined for negative values other than EOF, hence the unsigned byte.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char byte) { return static_cast<char>(std::toupper(byte)); });
  return upper;
}

struct FunctionUnit {
  std::string_view shortForm;
  std::string_view longForm;
  std::string_view unit;
};

// The DMM functions of the THS 7xx family, short and long; the ampere functions for the models that measure
// current through an adapter.
constexpr FunctionUnit kFunctions[] = {
    {"DCV", "DCVOLTS", "V"},          {"ACV", "ACVOLTS", "V"}, {"OHM", "OHMS", "\u03a9"},
    {"CONT", "CONTINUITY", "\u03a9"}, {"DIOD", "DIODE", "V"},  {"DCA", "DCAMPS", "A"},
    {"ACA", "ACAMPS", "A"},
};

}  // namespace

std::optional<std::string> dmmFunctionOf(std::string_view settings) {
  std::string upper = upperCase(settings);
  // A rejected match moves the search on by one character: in ":DMM:MYFUNC DCV" the byte before
  // FUNC is Y, so it does not count.
  for (std::size_t at = upper.find("FUNC"); at != std::string::npos; at = upper.find("FUNC", at + 1)) {
    // A header word starts the reply or follows a colon or a semicolon.
    if (at > 0 && upper[at - 1] != ':' && upper[at - 1] != ';') continue;
    std::size_t end = at + 4;
    if (upper.compare(end, 4, "TION") == 0) end += 4;
    if (end >= upper.size() || upper[end] != ' ') continue;
    std::size_t start = upper.find_first_not_of(' ', end);
    if (start == std::string::npos) return std::nullopt;
    std::size_t stop = upper.find_first_of("; ", start);
    // Cut from the original text, whose positions match the upper-case copy, so "ACVolts" keeps
    // its spelling.
    return std::string(settings.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
  }
  return std::nullopt;
}

std::optional<std::string_view> unitOfFunction(std::string_view function) {
  std::string upper = upperCase(function);
  // A quoted or character-data answer is the same word.
  upper.erase(std::remove(upper.begin(), upper.end(), '"'), upper.end());
  for (const FunctionUnit& each : kFunctions) {
    if (upper == each.shortForm || upper == each.longForm) return each.unit;
  }
  return std::nullopt;
}

std::optional<std::string_view> runUnit(std::string_view settings) {
  std::optional<std::string> function = dmmFunctionOf(settings);
  std::optional<std::string_view> unit = function ? unitOfFunction(*function) : std::nullopt;
  if (unit) return unit;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  std::lock_guard lock(mutex);
  // insert reports true only for a text not seen before, so a second lookup of the same settings
  // stays silent.
  if (said.insert(std::string(settings)).second) {
    std::string what = function ? "DMM function \"" + *function + "\" has no unit known here"
                                : "DMM settings \"" + std::string(settings) + "\" name no function";
    writeErrorLine(what + "; the readings' unit is left empty (null)");
  }
  return std::nullopt;
}

}  // namespace mevrak
