/*
 * Draws a line through numbered readings while mapping few of those that share a pixel column. A
 * reading drawn here may open a held stretch, and later ones in its column then only widen a y
 * range. Every public call here gives the held stretch to the spans first, which keeps the drawing
 * order; without `finish` at the end, a held stretch would stay undrawn.
 */
#include "graph/reading_columns.h"

#include <algorithm>
#include <optional>

namespace mevrak {

ReadingColumns::ReadingColumns(GraphicsScreen& screen, std::int32_t lastNumber)
    : screen_(screen), spans_(screen), lastNumber_(lastNumber) {
  // Readings 1 to the last must lie inside the window for their columns to keep order.
  std::optional<WindowCorners> window = screen.orderedWindow();
  // Otherwise the y range stays 1 to 0, which no y satisfies, so nothing is ever held.
  if (window && window->xLow <= 1 && window->xHigh >= static_cast<float>(lastNumber)) {
    yLow_ = window->yLow;
    yHigh_ = window->yHigh;
  }
}

void ReadingColumns::continueFrom(ScreenPixel point) {
  giveHeld();
  spans_.continueFrom(point);
}

void ReadingColumns::lineToMapped(std::int32_t number, float y) {
  giveHeld();
  ScreenPixel point = screen_.mappedPoint({static_cast<float>(number), y});
  spans_.lineTo(point);
  holdFrom(number, point, y);
}

void ReadingColumns::lineToPoint(GraphPoint point) {
  giveHeld();
  spans_.lineTo(screen_.mappedPoint(point));
}

void ReadingColumns::pointAt(std::int32_t number, float y) {
  giveHeld();
  ScreenPixel point = screen_.mappedPoint({static_cast<float>(number), y});
  spans_.pointAt(point);
  holdFrom(number, point, y);
}

void ReadingColumns::finish() {
  giveHeld();
  spans_.finish();
}

bool ReadingColumns::inOrder(std::int32_t number, float y) const {
  return number >= 1 && number <= lastNumber_ && y >= yLow_ && y <= yHigh_;
}

/// The column of reading `number`, and the readings that share it, found by halving.
int ReadingColumns::columnOf(std::int32_t number) {
  if (number >= columnStart_ && number < nextColumnStart_) return column_;
  auto mapped = [&](std::int64_t n) {
    return screen_.mappedPoint({static_cast<float>(n), static_cast<float>(yLow_)}).x;
  };
  int column = mapped(number);
  std::int64_t inside = number;
  std::int64_t step = 1;
  std::int64_t beyond = static_cast<std::int64_t>(lastNumber_) + 1;
  // Doubling steps, then halving: from reading 10 in a column ending at 14, 11 and 13 match and 17
  // does not; 15 fails, 14 matches, so the next column starts at 15.
  while (inside + step < beyond) {
    if (mapped(inside + step) != column) {
      beyond = inside + step;
      break;
    }
    inside += step;
    step *= 2;
  }
  while (beyond - inside > 1) {
    std::int64_t middle = inside + (beyond - inside) / 2;
    (mapped(middle) == column ? inside : beyond) = middle;
  }
  // Not the column's left edge: an earlier reading searches again.
  columnStart_ = number;
  nextColumnStart_ = static_cast<std::int32_t>(beyond);
  column_ = column;
  return column;
}

void ReadingColumns::holdFrom(std::int32_t number, ScreenPixel point, float y) {
  // A NaN y fails `inOrder` too, and `columnOf` then never runs.
  if (!inOrder(number, y) || columnOf(number) != point.x) return;
  holding_ = true;
  grown_ = false;
  heldNumber_ = number;
  highest_ = y;
  lowest_ = y;
  latest_ = y;
}

/// The held stretch's highest, lowest and last reading join it as the others would have.
void ReadingColumns::giveHeld() {
  if (holding_ && grown_) {
    auto x = static_cast<float>(heldNumber_);
    spans_.lineTo(screen_.mappedPoint({x, highest_}));
    spans_.lineTo(screen_.mappedPoint({x, lowest_}));
    // The latest goes last, since the next line starts from it.
    spans_.lineTo(screen_.mappedPoint({x, latest_}));
  }
  holding_ = false;
}

}  // namespace mevrak
