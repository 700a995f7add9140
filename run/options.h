#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"

namespace mevrak {

/// The command tail as DOS hands it over: the arguments joined by single blanks, at most 126 characters, cut
/// at a carriage return; then leading blanks dropped and the letters a to z upper-cased.
std::string commandTextFrom(const std::vector<std::string>& arguments);

/// "-?" or "-H" anywhere in the command text.
bool wantsUsage(std::string_view commandText);

/// Neither the usage nor the graph alone: the command text asks for a logging run. Only looks for the option
/// texts, so it is safe before any other start-up.
bool asksForLogging(std::string_view commandText);

/// Not the usage, and "-O" or "-G" in the command text: a graph will be shown. Safe before any other
/// start-up, as `asksForLogging`.
bool asksForGraph(std::string_view commandText);

/// The 11 lines of the usage text, without their line ends.
std::vector<std::string> usageLines(std::string_view version);

/// Fills the options from the command text. Each option text is searched anywhere in it and its first
/// occurrence decides. Raises 6 for a value beyond its integer and 13 for a type mark that does not fit.
RunOptions readOptions(std::string_view commandText);

/// The lines standard error says once about values the rules changed: the command line or the results name
/// cut, an -N or -I value that holds no number or is rounded, a limit of 0 or below. `options` are those read
/// from `arguments`.
std::vector<std::string> optionNotes(const std::vector<std::string>& arguments, const RunOptions& options);

/// "--version" is one of the arguments, as a word of its own.
bool wantsVersion(const std::vector<std::string>& arguments);

/// One line on standard error for each word of the command text that no option rule reads (blanks part the
/// words; each word named once, as it was written): "mevrak: --samples=3 is not an option; mevrak -? lists
/// them". A word that only holds a later -C, -N, -I or -F, which the first one overrules, is named as not
/// read; one that holds a flag again is read, as a flag is wherever it occurs.
std::vector<std::string> ignoredWordNotes(const std::vector<std::string>& arguments);

}  // namespace mevrak
