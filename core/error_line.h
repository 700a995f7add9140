#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mevrak {

/// Writes one line for the user on standard error (`line` without its line
/// end). Every standard-error line of the program goes through here, so that
/// each reaches the user whole, wherever standard error goes, and with its
/// control characters shown as '?'.
void writeErrorLine(std::string_view line);

/// The program's name, which starts each of its own lines: "mevrak" unless a
/// companion program that shares the code sets its own.
const std::string& errorLineName();
void setErrorLineName(std::string name);

/// How the lines are written: by default to stderr with a line feed; the
/// program puts in the writer that knows its terminal. Null puts the default
/// back.
using ErrorLineWriter = std::function<void(std::string_view line)>;
void setErrorLineWriter(ErrorLineWriter writer);

}  // namespace mevrak
