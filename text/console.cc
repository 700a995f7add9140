/*
 * Turns print, tab and cursor requests into cell writes on the screen or bytes for redirected
 * output. Text passes through the fit check in `printItem`, then character by character through
 * `writeCharacter`, where `printsToOutput` picks the side; `endLine` picks in the same way. Screen
 * work happens at once, while output bytes collect in `pendingOutput_`. An `OperationEnd` made at
 * the start of an operation sends those bytes and updates the shown cursor when the scope is left,
 * unless a `HeldOutput` is alive.
 */
#include "text/console.h"

#include <algorithm>
#include <utility>

#include "core/numbered_error.h"

namespace mevrak {

namespace {

constexpr int zoneWidth = 14;
constexpr int tabStopSpacing = 8;
/// A text this long never fits the rest of a line.
constexpr std::size_t neverFittingLength = 256;

namespace code {
constexpr unsigned char bell = 7;
constexpr unsigned char tab = 9;
constexpr unsigned char lineFeed = 10;
constexpr unsigned char home = 11;
constexpr unsigned char clear = 12;
constexpr unsigned char carriageReturn = 13;
constexpr unsigned char right = 28;
constexpr unsigned char left = 29;
constexpr unsigned char up = 30;
constexpr unsigned char down = 31;
}  // namespace code

int rowsOf(ScreenMode mode) { return mode == ScreenMode::text ? 25 : 30; }

/// The column a tabTo aims at: ((n-1) mod width)+1, with n below 1 taken as 1.
int tabTarget(int n) { return (std::max(n, 1) - 1) % Console::width + 1; }

/// Blanks that take the cursor to the next zone start, 1 to 14.
int blanksToNextZone(int c0) { return zoneWidth - c0 % zoneWidth; }

}  // namespace

/// Ends every public operation: sends out what it wrote and shows the cursor, also when the operation is
/// abandoned by an error.
class Console::OperationEnd {
 public:
  explicit OperationEnd(Console& console) : console_(console) {}
  ~OperationEnd() { console_.finishOperation(); }

 private:
  Console& console_;
};

Console::Console(ScreenDevice& screen, KeySource& keys, RedirectedOutput* redirected)
    : screen_(screen), keys_(keys), redirected_(redirected) {
  CellPosition start = screen_.startCursor();
  row_ = std::clamp(start.row, 1, rows_);
  column_ = std::clamp(start.column, 1, width + 1);
  // A start on row 25 puts the cursor on row 24 and only notes the scroll, so constructing a
  // console leaves the screen as it was.
  if (row_ == rows_) {
    row_ = textAreaBottom();
    scrollBeforeFirstOutput_ = true;
  }
}

void Console::printItem(std::string_view text, Separator separator) {
  OperationEnd end(*this);
  int c0 = column() - 1;
  // The length is compared with 256 first, so the cast to int sees small values only. At column 75
  // there are 80 - 74 = 6 cells left, so 10 characters do not fit.
  bool fits = text.size() < neverFittingLength && static_cast<int>(text.size()) <= width - c0;
  // At column 1 a line end would only leave an empty row, so an overlong text starts there and
  // wraps.
  if (!fits && c0 != 0) endLine();
  for (char character : text) writeCharacter(static_cast<unsigned char>(character));
  switch (separator) {
    case Separator::none:
      break;
    case Separator::zone: {
      c0 = column() - 1;
      int blanks = blanksToNextZone(c0);
      // The zone being entered must have all its 14 columns. From column 56, 25 cells remain and 1
      // + 14 are needed, so one blank follows; from column 57, 24 remain and 28 are needed, so the
      // line ends.
      if (width - c0 < blanks + zoneWidth) {
        if (c0 != 0) endLine();
      } else {
        writeBlanks(blanks);
      }
      break;
    }
    case Separator::lineEnd:
      endLine();
      break;
  }
}

void Console::printNumber(double value, NumberKind kind, Separator separator) {
  printItem(numberText(value, kind) + " ", separator);
}

void Console::tabTo(int n) {
  OperationEnd end(*this);
  int target = tabTarget(n);
  if (column() > target) {
    endLine();
    writeBlanks(target - 1);
  } else {
    writeBlanks(target - column());
  }
}

void Console::setCursor(std::optional<int> row, std::optional<int> column) {
  OperationEnd end(*this);
  // Both values are checked before either is stored, so a good row with a bad column moves
  // nothing.
  if (row && (*row < 1 || *row > rows_)) raiseError(error::illegalFunctionCall);
  if (column && (*column < 1 || *column > width)) raiseError(error::illegalFunctionCall);
  if (row) row_ = *row;
  if (column) column_ = *column;
}

std::string Console::pollKey() {
  if (keysEnded_) return {};
  return keyText(keys_.poll());
}

std::string Console::waitForKey(std::span<const int> alsoWakeOn) {
  if (keysEnded_) return {};
  return keyText(keys_.wait(alsoWakeOn));
}

std::string Console::keyText(KeyPoll poll) {
  if (poll.state == KeyState::inputEnd) keysEnded_ = true;
  if (poll.state != KeyState::key) return {};
  return std::move(poll.key);
}

void Console::setScreenMode(ScreenMode mode) {
  if (mode == mode_) return;
  OperationEnd end(*this);
  // The device switches first; the console's own mode, grid and cursor change only once that has
  // succeeded.
  if (!screen_.setMode(mode)) raiseError(error::illegalFunctionCall);
  mode_ = mode;
  rows_ = rowsOf(mode);
  row_ = 1;
  column_ = 1;
  // The noted scroll was meant for the screen just replaced.
  scrollBeforeFirstOutput_ = false;
}

void Console::writeCharacter(unsigned char character) {
  if (!printsToOutput()) {
    screenCharacter(character);
    return;
  }
  if (character == code::lineFeed || character == code::carriageReturn) {
    endLine();
    return;
  }
  pendingOutput_ += static_cast<char>(character);
  ++outputColumn_;
}

void Console::writeBlanks(int count) {
  for (int i = 0; i < count; ++i) writeCharacter(' ');
}

void Console::endLine() {
  if (!printsToOutput()) {
    screenLineEnd();
    return;
  }
  pendingOutput_ += "\r\n";
  outputColumn_ = 1;
}

void Console::screenCharacter(unsigned char character) {
  switch (character) {
    case code::bell:
      screen_.bell();
      break;
    case code::tab:
      // Writes at least one blank, so a tab from a stop, such as column 9, goes on to column 17.
      do {
        screenGlyph(' ');
      } while ((column_ - 1) % tabStopSpacing != 0);
      break;
    case code::lineFeed:
    case code::carriageReturn:
      screenLineEnd();
      break;
    case code::home:
      row_ = 1;
      column_ = 1;
      break;
    case code::clear:
      scrollIfStartPending();
      screen_.clearRows(1, textAreaBottom());
      row_ = 1;
      column_ = 1;
      break;
    case code::right:
      // A wrap still to come (column 81) counts as column 80 here: right stays on 80, left goes to
      // 79.
      column_ = std::min(visibleColumn() + 1, width);
      break;
    case code::left:
      column_ = std::max(visibleColumn() - 1, 1);
      break;
    case code::up:
      row_ = std::max(row_ - 1, 1);
      break;
    case code::down:
      row_ = std::min(row_ + 1, rows_);
      break;
    default:
      screenGlyph(character);
      break;
  }
}

void Console::screenGlyph(unsigned char code) {
  // The wrap waits for the next glyph, so a line end right after column 80 gives one new row, not
  // two.
  if (column_ == width + 1) screenLineEnd();
  scrollIfStartPending();
  screen_.writeCell(row_, column_, code);
  ++column_;
}

void Console::screenLineEnd() {
  scrollIfStartPending();
  column_ = 1;
  if (row_ < textAreaBottom()) {
    ++row_;
    return;
  }
  // On the bottom row of the text area, or on the last row below it.
  row_ = textAreaBottom();
  screen_.scrollUp(textAreaBottom());
}

void Console::scrollIfStartPending() {
  if (!scrollBeforeFirstOutput_) return;
  scrollBeforeFirstOutput_ = false;
  screen_.scrollUp(textAreaBottom());
}

void Console::finishOperation() {
  if (holding_ > 0) return;
  if (!pendingOutput_.empty()) {
    // Bytes are added only while `redirected_` is set, so it is not null here.
    redirected_->write(pendingOutput_);
    pendingOutput_.clear();
  }
  screen_.showCursor(row_, visibleColumn());
}

}  // namespace mevrak
