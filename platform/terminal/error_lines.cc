/*
 * Sends the program's error lines to a descriptor. On the grid the console first ends enough rows
 * to hold the line, then the bytes are written over those rows and the cursor returns to the
 * console's position.
 */
#include "platform/terminal/error_lines.h"

#include <string>

#include "core/error_line.h"
#include "platform/system_call.h"
#include "platform/terminal/terminal_codes.h"
#include "text/console.h"

namespace mevrak {

using namespace terminal_codes;

namespace {

constexpr std::string_view autowrapOn = "\x1b[?7h";
constexpr std::string_view autowrapOff = "\x1b[?7l";

}  // namespace

ErrorLines::ErrorLines(Console& console, ErrorPlacement placement, TextEncoding encoding, int fd)
    : console_(console), placement_(placement), encoding_(encoding), fd_(fd) {
  setErrorLineWriter([this](std::string_view line) { write(line); });
}

// The installed writer holds this object's address, so it must not outlive the object.
ErrorLines::~ErrorLines() { setErrorLineWriter(nullptr); }

int ErrorLines::rowsFor(std::string_view line) const {
  int characters = 0;
  for (char byte : line) {
    bool continuation = (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
    if (encoding_ != TextEncoding::utf8 || !continuation) ++characters;
  }
  // Rounds up: 80 characters fill 1 row and 81 take 2.
  return characters == 0 ? 1 : (characters + gridColumns - 1) / gridColumns;
}

void ErrorLines::write(std::string_view line) {
  if (placement_ == ErrorPlacement::asItIs) {
    sys::writeAll(fd_, std::string(line) + "\n");
    return;
  }
  // The line starts a row of its own.
  if (console_.column() != 1) console_.printLine("");
  int rows = rowsFor(line);
  for (int row = 0; row < rows; ++row) console_.printLine("");
  // Climbs back over the rows just ended: a two-row line begun on row 5 leaves the console on 7,
  // and 2 up is 5 again.
  std::string bytes = controlSequence(rows, 'A') + "\r";
  bytes += autowrapOn;
  bytes += line;
  bytes += autowrapOff;
  bytes += cursorTo(console_.row(), 1);
  sys::writeAll(fd_, bytes);
}

}  // namespace mevrak
