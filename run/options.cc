/*
 * Joins the arguments into one command text, reads the run's options from it and words the notes
 * on what was changed or left unread. Options are found by searching the text, not by splitting it
 * into words; each is two characters long with its value right behind it. spansRead, holdsFlag and
 * overruledOption repeat these search rules so that ignoredWordNotes can tell which words were
 * read: a change to how readOptions reads must be made there too. Nothing is printed here; the
 * notes go back to the caller as strings.
 */
#include "run/options.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr std::size_t kCommandTailLimit = 126;
// Names are cut or padded with blanks to this length; the default "MEVRAK.TXT  " is already
// written out to 12.
constexpr std::size_t kNameField = 12;
/// The characters an -N or -I value is read from.
constexpr std::size_t kValueField = 6;

/// The text of `length` characters from `start`, fewer at the end of the text.
std::string_view valueAt(std::string_view text, std::size_t start, std::size_t length) {
  // Covers an option that ends the text, such as a final "-N": its value is empty. A length of
  // npos takes all that is left.
  if (start >= text.size()) return {};
  return text.substr(start, length);
}

// Matches inside other words as well: "-FRUN-G.TXT" gives the name RUN-G.TXT and also sets the
// graph flag.
bool occurs(std::string_view text, std::string_view option) {
  return text.find(option) != std::string_view::npos;
}

/// A whole number from the characters after the option, or `absent`.
std::int32_t wholeOption(std::string_view text, std::string_view option, std::size_t length, NumberKind kind,
                         std::int32_t absent) {
  auto position = text.find(option);
  if (position == std::string_view::npos) return absent;
  // The + 2 relies on every option being two characters long. With a length of 6, "-N1234567"
  // passes on "123456" and drops the 7.
  return roundToWhole(textToNumber(valueAt(text, position + 2, length)), kind);
}

/// The name runs from after "-F" to the first blank at or after the option.
std::string nameOption(std::string_view text) {
  auto position = text.find("-F");
  if (position == std::string_view::npos) return "MEVRAK.TXT  ";
  auto end = text.find(' ', position);
  // For "-FRUN.TXT -V" the blank is at 9, so 9 - 0 - 2 = 7 characters are taken: "RUN.TXT". A
  // blank right after "-F" gives an empty name, which is then filled up with 12 blanks.
  std::string name(valueAt(text, position + 2,
                           end == std::string_view::npos ? std::string_view::npos : end - position - 2));
  name.resize(kNameField, ' ');
  return name;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) tail += ' ';
    tail += arguments[i];
  }
  return tail;
}

/// Where the command tail ends: its carriage return (or a zero byte), else at the end.
std::size_t tailEnd(std::string_view tail) { return tail.find_first_of(std::string_view("\r\0", 2)); }

/// The note for a whole-number option, none when its value is a whole number; whether the option is there
/// with a number.
bool noteWholeOption(std::vector<std::string>& notes, std::string_view text, std::string_view option,
                     std::string_view rounded, std::string_view noNumber) {
  // The first occurrence and the same 6 characters as in wholeOption, so that the note speaks of
  // the value the run really uses.
  auto position = text.find(option);
  if (position == std::string_view::npos) return false;
  std::optional<double> value = numberIn(valueAt(text, position + 2, kValueField));
  if (!value) {
    notes.push_back(std::string(option) + " holds no number: " + std::string(noNumber));
  } else if (*value != std::nearbyint(*value)) {
    notes.push_back(std::string(option) + leftTrim(numberText(*value, NumberKind::Real64)) +
                    std::string(rounded));
  }
  // False both for a missing option and for one without a number; the second case has already had
  // its note.
  return value.has_value();
}

/// The command text before its letters are upper-cased.
std::string commandTailAsWritten(const std::vector<std::string>& arguments) {
  std::string tail = joined(arguments);
  tail = tail.substr(0, tailEnd(tail));
  // The cut comes before the leading blanks are dropped, so they count towards the limit: 10
  // blanks and 120 characters are cut to 126, which leaves 116.
  if (tail.size() > kCommandTailLimit) tail.resize(kCommandTailLimit);
  auto firstKept = tail.find_first_not_of(' ');
  // A tail of nothing but blanks has no first kept character and becomes empty.
  tail.erase(0, firstKept == std::string::npos ? tail.size() : firstKept);
  return tail;
}

/// The characters of the command text an option rule reads.
struct ReadSpan {
  // The span is half-open: end is one past the last character read.
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Where the first occurrence of each option reads: its text and its value.
std::vector<ReadSpan> spansRead(std::string_view text) {
  std::vector<ReadSpan> spans;
  // Records the first occurrence only, as that is the one that decides, and clips the span at the
  // end of the text. valueLength is given the position right behind the option.
  auto add = [&](std::string_view option, auto valueLength) {
    auto position = text.find(option);
    if (position == std::string_view::npos) return;
    spans.push_back({position, std::min(text.size(), position + 2 + valueLength(position + 2))});
  };
  auto none = [](std::size_t) { return std::size_t{0}; };
  // "-C" takes one character, whatever it is. In "-C 2" that is the blank: the span is 0 to 3, so
  // the word 2, which starts at 3, gets a note.
  add("-C",
      [&](std::size_t at) { return std::min<std::size_t>(1, text.size() - std::min(at, text.size())); });
  for (std::string_view option : {"-N", "-I"})
    add(option, [&](std::size_t at) { return numberTextLength(valueAt(text, at, kValueField)); });
  // at - 2 is the option itself, where nameOption starts looking for the blank too. The whole name
  // counts as read, even the part beyond 12 characters.
  add("-F", [&](std::size_t at) {
    auto blank = text.find(' ', at - 2);
    return (blank == std::string_view::npos ? text.size() : blank) - at;
  });
  for (std::string_view flag : {"-V", "-G", "-O", "-?", "-H"}) add(flag, none);
  return spans;
}

/// A flag is set wherever it occurs: a word holding it again is read as well.
bool holdsFlag(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::string_view flag : {"-V", "-G", "-O"}) {
    // The search starts at the word, so the first hit is inside it if the word holds the flag at
    // all; a hit that ends after the word belongs to a later one.
    auto inWord = text.find(flag, begin);
    if (inWord != std::string_view::npos && inWord + 2 <= end) return true;
  }
  return false;
}

/// A later -C, -N, -I or -F in the word, which the first one overrules.
std::optional<std::string_view> overruledOption(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::string_view option : {"-C", "-N", "-I", "-F"}) {
    auto first = text.find(option);
    auto inWord = text.find(option, begin);
    // A hit equal to the first occurrence is the one that decides, so it is not overruled.
    if (inWord != std::string_view::npos && inWord + 2 <= end && inWord != first) return option;
  }
  return std::nullopt;
}

}  // namespace

bool wantsVersion(const std::vector<std::string>& arguments) {
  // Compares whole arguments exactly as given: neither the cut at 126 characters nor the
  // upper-casing applies, and "--VERSION" does not match.
  return std::find(arguments.begin(), arguments.end(), "--version") != arguments.end();
}

std::vector<std::string> ignoredWordNotes(const std::vector<std::string>& arguments) {
  // Both texts have the same length, since upper-casing replaces characters one for one. Positions
  // found in text can therefore be used to take the word from written.
  const std::string written = commandTailAsWritten(arguments);
  const std::string text = commandTextFrom(arguments);
  const std::vector<ReadSpan> spans = spansRead(text);
  std::vector<std::string> notes;
  std::vector<std::string> named;
  for (std::size_t begin = text.find_first_not_of(' '); begin != std::string::npos;
       begin = text.find_first_not_of(' ', begin)) {
    std::size_t end = std::min(text.find(' ', begin), text.size());
    // Two half-open ranges overlap when each begins before the other ends. In "-C1 -C2" the span
    // is 0 to 3 and the second word 4 to 7: no overlap, so "-C2" is noted as overruled by the
    // first "-C".
    bool read = std::any_of(spans.begin(), spans.end(),
                            [&](const ReadSpan& span) { return span.begin < end && begin < span.end; });
    std::string word = written.substr(begin, end - begin);
    // Words are compared as written, so "abc" and "ABC" get a note each, while a second "abc" gets
    // none.
    if (!read && !holdsFlag(text, begin, end) && std::find(named.begin(), named.end(), word) == named.end()) {
      named.push_back(word);
      if (std::optional<std::string_view> option = overruledOption(text, begin, end)) {
        notes.push_back(word + " is not read; the first " + std::string(*option) + " decides");
      } else {
        notes.push_back(word + " is not an option; mevrak -? lists them");
      }
    }
    // After the last word this is the size of the text, where the next search finds nothing and
    // the loop ends.
    begin = end;
  }
  return notes;
}

std::string commandTextFrom(const std::vector<std::string>& arguments) {
  std::string tail = commandTailAsWritten(arguments);
  for (char& c : tail) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return tail;
}

std::vector<std::string> optionNotes(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> notes;
  std::string tail = joined(arguments);
  std::size_t end = tailEnd(tail);
  // A return at position 126 still counts as the cut, as exactly 126 characters stand before it.
  // Further on, the length limit cuts first and the other note applies.
  if (end != std::string::npos && end <= kCommandTailLimit) {
    notes.push_back("command line cut at its carriage return: the rest is not read");
  } else if (tail.size() > kCommandTailLimit) {
    notes.push_back("command line cut to " + std::to_string(kCommandTailLimit) +
                    " characters: the rest is not read");
  }
  std::string text = commandTextFrom(arguments);
  if (auto position = text.find("-F"); position != std::string::npos) {
    // Without a blank after the name, find gives npos and min brings it down to the end of the
    // text.
    std::size_t length = std::min(text.find(' ', position), text.size()) - position - 2;
    if (length > kNameField)
      notes.push_back("results file name cut to 12 characters: " + options.resultsFileName());
  }
  // With "-O" nothing is logged, so notes about the limit and the interval would say nothing
  // useful.
  if (options.graphOnly) return notes;
  bool limitGiven =
      noteWholeOption(notes, text, "-N", " rounded to " + std::to_string(options.sampleLimit) + " readings",
                      "the limit is 0, and 1 reading is taken");
  // Skipped when "-N" holds no number, as that note already says 1 reading is taken. A fraction
  // that rounds to 0 gets both this note and the one on rounding.
  if (limitGiven && options.sampleLimit <= 0)
    notes.push_back("-N" + std::to_string(options.sampleLimit) + ": a limit of 0 or below takes 1 reading");
  noteWholeOption(notes, text, "-I",
                  " rounded to whole seconds: logs at " + std::to_string(options.intervalSeconds) + " s",
                  "the interval is 0 s");
  return notes;
}

bool wantsUsage(std::string_view commandText) {
  return occurs(commandText, "-?") || occurs(commandText, "-H");
}

bool asksForLogging(std::string_view commandText) {
  // "-O" wins over everything but the usage: "-N5 -O" does not log.
  return !wantsUsage(commandText) && !occurs(commandText, "-O");
}

bool asksForGraph(std::string_view commandText) {
  return !wantsUsage(commandText) && (occurs(commandText, "-O") || occurs(commandText, "-G"));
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
  // One character is read, so "-C12" gives port 1. The Int16 kind keeps the value within what the
  // cast can hold.
  options.commPort = static_cast<std::int16_t>(wholeOption(commandText, "-C", 1, NumberKind::Int16, 1));
  options.sampleLimit = wholeOption(commandText, "-N", kValueField, NumberKind::Int32, 100);
  options.intervalSeconds = wholeOption(commandText, "-I", kValueField, NumberKind::Int32, 10);
  options.resultsName = nameOption(commandText);
  options.verbose = occurs(commandText, "-V");
  options.graphAfter = occurs(commandText, "-G");
  options.graphOnly = occurs(commandText, "-O");
  return options;
}

}  // namespace mevrak
