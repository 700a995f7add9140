/*
 * Keeps a screen in memory as strings of 80 characters and a keyboard as a queue, so tests can
 * drive a console and inspect the result. Rows and columns count from 1 and are shifted to the
 * zero-based grid on access. A mode change replaces the whole grid, with 25 rows for text and 30
 * for graphics.
 */
#include "text/console_fakes.h"

#include <stdexcept>

namespace mevrak {

namespace {

constexpr int gridWidth = 80;

std::string rangeText(int firstRow, int lastRow) {
  return std::to_string(firstRow) + "-" + std::to_string(lastRow);
}

}  // namespace

FakeScreen::FakeScreen(CellPosition start, bool graphicsAvailable)
    : graphicsAvailable(graphicsAvailable), start_(start) {
  blankGrid(25);
}

bool FakeScreen::setMode(ScreenMode mode) {
  // A refused mode returns before the log, the grid or the cursor is touched.
  if (mode == ScreenMode::graphics && !graphicsAvailable) return false;
  operations.push_back(mode == ScreenMode::graphics ? "mode graphics" : "mode text");
  blankGrid(mode == ScreenMode::graphics ? 30 : 25);
  shownCursor = {};
  return true;
}

void FakeScreen::writeCell(int row, int column, unsigned char code) {
  // The string's operator[] does not check its index, so the column is checked here; at() covers
  // the row.
  if (column < 1 || column > gridWidth) throw std::out_of_range("cell column");
  cells_.at(row - 1)[column - 1] = static_cast<char>(code);
}

void FakeScreen::scrollUp(int lastRow) {
  operations.push_back("scroll 1-" + std::to_string(lastRow));
  // Copying from the top down reads each row before it is overwritten.
  for (int row = 1; row < lastRow; ++row) cells_.at(row - 1) = cells_.at(row);
  cells_.at(lastRow - 1).assign(gridWidth, ' ');
}

void FakeScreen::clearRows(int firstRow, int lastRow) {
  operations.push_back("clear " + rangeText(firstRow, lastRow));
  for (int row = firstRow; row <= lastRow; ++row) cells_.at(row - 1).assign(gridWidth, ' ');
}

unsigned char FakeScreen::cell(int row, int column) const {
  return static_cast<unsigned char>(cells_.at(row - 1).at(column - 1));
}

void FakeScreen::fillRow(int row, char code) { cells_.at(row - 1).assign(gridWidth, code); }

void FakeScreen::blankGrid(int rows) { cells_.assign(rows, std::string(gridWidth, ' ')); }

KeyPoll FakeKeyboard::poll() {
  ++pollCount;
  // Queued keys go out first, so the end of input shows only once the queue is empty.
  if (!keys_.empty()) {
    KeyPoll result{KeyState::key, std::move(keys_.front())};
    keys_.pop_front();
    return result;
  }
  return {ended_ ? KeyState::inputEnd : KeyState::none, {}};
}

}  // namespace mevrak
