#pragma once

#include <unistd.h>

#include <string_view>

#include "platform/terminal/terminal_screen.h"

namespace mevrak {

class Console;

/// Where standard error stands to the console.
enum class ErrorPlacement {
  /// On the terminal the console's grid is shown on.
  onTheGrid,
  /// Anywhere else: a file, a pipe, another terminal.
  asItIs,
};

/// Every standard-error line of the program, on its way to the user whole.
///
/// On the grid's terminal, where the program has turned the terminal's wrap off and makes every wrap itself,
/// a line takes rows of the grid: the console ends rows for it, so that its cursor stays true and the text
/// area scrolls as it should, the line is written into those rows with the terminal's wrap on, so that
/// nothing of it is cut at the edge, and the terminal's cursor goes back to where the console has it.
/// Anywhere else a line goes out as it is, with a line feed. While it lives, every line given to
/// `writeErrorLine` comes here.
class ErrorLines {
 public:
  ErrorLines(Console& console, ErrorPlacement placement, TextEncoding encoding = environmentEncoding(),
             int fd = STDERR_FILENO);
  ~ErrorLines();
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  void write(std::string_view line);

 private:
  /// The grid rows the line fills: its characters (a UTF-8 character is one) over 80, at least one.
  int rowsFor(std::string_view line) const;

  Console& console_;
  ErrorPlacement placement_;
  TextEncoding encoding_;
  int fd_;
};

}  // namespace mevrak
