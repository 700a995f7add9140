/*
 * Turns cell writes into a byte stream for a terminal. Writes, moves and scrolls append to
 * pending_ and keep a model of where the terminal's cursor stands, which moveTo uses to pick a
 * relative or an absolute move. The bytes go out when the constructor, setMode, showCursor or the
 * destructor flushes. Code that appends bytes which move the cursor must also update cursorRow_
 * and cursorColumn_, or later characters land in the wrong cells.
 */
#include "platform/terminal/terminal_screen.h"

#include <cstdlib>

#include "platform/system_call.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_codes.h"

namespace mevrak {

using namespace terminal_codes;

namespace {

constexpr int textAreaBottom = gridRows - 1;
constexpr std::string_view autowrapOff = "\x1b[?7l";

}  // namespace

TextEncoding encodingFromLocale(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* value : {lcAll, lcCtype, lang}) {
    if (!value || !*value) continue;
    std::string lower;
    for (const char* c = value; *c; ++c) {
      // Lower case without hyphens lets one search match both spellings: "en_US.UTF-8" becomes
      // "en_us.utf8".
      if (*c != '-') lower += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    return lower.find("utf8") != std::string::npos ? TextEncoding::utf8 : TextEncoding::singleByte;
  }
  return TextEncoding::singleByte;
}

TextEncoding environmentEncoding() {
  return encodingFromLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

TerminalScreen::TerminalScreen(int fd, TextEncoding encoding, CellPosition start)
    : fd_(fd), encoding_(encoding), start_(start), scrollBottom_(textAreaBottom) {
  pending_ += autowrapOff;
  // Setting the scroll region homes the terminal's cursor, so the move to the start must come
  // after it. cursorRow_ is still 0 here, which makes that move absolute.
  pending_ += controlSequence(1, scrollBottom_, 'r');
  moveTo(start.row, start.column);
  flush();
}

TerminalScreen::~TerminalScreen() { flush(); }

bool TerminalScreen::setMode(ScreenMode mode) {
  if (mode != ScreenMode::text) return false;
  pending_ += "\x1b[H\x1b[J";
  cursorRow_ = 1;
  cursorColumn_ = 1;
  flush();
  return true;
}

void TerminalScreen::writeCell(int row, int column, unsigned char code) {
  moveTo(row, column);
  appendGlyph(code);
}

void TerminalScreen::appendGlyph(unsigned char code) {
  bool oneColumnSure = true;
  if (code == 0) {
    pending_ += ' ';
  } else if (code >= 32 && code < 127) {
    pending_ += static_cast<char>(code);
  } else if (encoding_ == TextEncoding::utf8) {
    // A terminal may draw some of these pictures two columns wide.
    pending_ += cp437Glyph(code);
    oneColumnSure = false;
  } else if (code >= 128) {
    pending_ += static_cast<char>(code);
  } else {
    // A control code sent raw would act on the terminal.
    pending_ += '?';
  }
  // Column 0 equals no real column, so the next moveTo within this row starts again from CR
  // instead of relying on a doubtful position.
  cursorColumn_ = oneColumnSure && cursorColumn_ != 0 && cursorColumn_ < gridColumns ? cursorColumn_ + 1 : 0;
}

void TerminalScreen::moveTo(int row, int column) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  if (cursorRow_ == row) {
    pending_ += '\r';
    // A count of 0 would still move one column, so column 1 gets the CR alone; column 40 gets a
    // count of 39.
    if (column > 1) pending_ += controlSequence(column - 1, 'C');
  } else if (cursorRow_ != 0 && row == cursorRow_ + 1 && column == 1 && cursorRow_ < scrollBottom_) {
    // Taken only above the region's bottom row, where a line feed moves down without scrolling.
    pending_ += "\r\n";
  } else {
    pending_ += cursorTo(row, column);
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TerminalScreen::scrollUp(int lastRow) {
  if (lastRow != scrollBottom_) {
    pending_ += controlSequence(1, lastRow, 'r');
    scrollBottom_ = lastRow;
    // The new region homed the cursor, so the old row no longer holds and the check below has to
    // position again.
    cursorRow_ = 0;
  }
  if (cursorRow_ != lastRow) pending_ += cursorTo(lastRow, 1);
  // A line feed on the bottom row of the scroll region scrolls the region and nothing else.
  pending_ += "\r\n";
  cursorRow_ = lastRow;
  cursorColumn_ = 1;
}

void TerminalScreen::clearRows(int firstRow, int lastRow) {
  for (int row = firstRow; row <= lastRow; ++row) pending_ += cursorTo(row, 1) + "\x1b[2K";
  cursorRow_ = lastRow;
  cursorColumn_ = 1;
}

// A bell moves nothing, so the cursor model stays as it is.
void TerminalScreen::bell() { pending_ += '\a'; }

void TerminalScreen::showCursor(int row, int column) {
  moveTo(row, column);
  flush();
}

void TerminalScreen::flush() {
  sys::writeAll(fd_, pending_);
  pending_.clear();
}

void RedirectedByteOutput::write(std::string_view bytes) { sys::writeAll(fd_, bytes); }

}  // namespace mevrak
