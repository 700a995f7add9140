#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "graph/column_spans.h"
#include "graph/graphics_screen.h"

namespace mevrak {

/// The line through readings 1 to a last one, each given by its number and y, drawn as `ColumnSpans` draws
/// their mapped points, with the same pixels. Joined readings in one column whose y lie inside the window map
/// in the order of their y, so only the stretch's first, highest, lowest and last reading are mapped; the
/// rest cost a comparison. Any other reading is mapped on its own.
class ReadingColumns {
 public:
  ReadingColumns(GraphicsScreen& screen, std::int32_t lastNumber);
  /// The pen stands at `point`, with nothing drawn.
  void continueFrom(ScreenPixel point);
  /// A line from the pen to the reading, as `lineTo` draws it. Raises as `mappedPoint` does.
  void lineTo(std::int32_t number, float y) {
    if (!takeIn(number, y)) lineToMapped(number, y);
  }
  /// `lineTo` for a reading that joins the held stretch, which only takes it in: false, with nothing done,
  /// for any other. Never raises.
  bool takeIn(std::int32_t number, float y) { return takeIn(number, std::span(&y, 1)) == 1; }
  /// The reading alone, as `plotPoint` draws it. Raises as `mappedPoint` does.
  void pointAt(std::int32_t number, float y);
  /// A line from the pen to a world point that is no reading's place (between two readings), as `lineTo`
  /// draws it. Raises as `mappedPoint` does.
  void lineToPoint(GraphPoint point);
  /// `takeIn` for each y of the readings from `number` on, up to the first it cannot take in: how many it
  /// took.
  std::size_t takeIn(std::int32_t number, std::span<const float> ys) {
    if (!holding_ || number < columnStart_ || number >= nextColumnStart_) return 0;
    std::size_t room = std::min(ys.size(), static_cast<std::size_t>(nextColumnStart_ - number));
    float highest = highest_;
    float lowest = lowest_;
    std::size_t taken = 0;
    for (; taken < room; ++taken) {
      float y = ys[taken];
      if (!(y >= yLow_ && y <= yHigh_)) break;
      highest = std::max(highest, y);
      lowest = std::min(lowest, y);
    }
    if (taken == 0) return 0;
    highest_ = highest;
    lowest_ = lowest;
    latest_ = ys[taken - 1];
    grown_ = true;
    return taken;
  }
  /// Draws what is still held; the current point becomes the pen's.
  void finish();

 private:
  void lineToMapped(std::int32_t number, float y);
  bool inOrder(std::int32_t number, float y) const;
  int columnOf(std::int32_t number);
  void holdFrom(std::int32_t number, ScreenPixel point, float y);
  void giveHeld();

  GraphicsScreen& screen_;
  ColumnSpans spans_;
  /// The window's y range; with no window that keeps order, one that holds nothing.
  double yLow_ = 1;
  double yHigh_ = 0;
  std::int32_t lastNumber_;
  /// The column of readings `columnStart_` up to before `nextColumnStart_`.
  std::int32_t columnStart_ = 0;
  std::int32_t nextColumnStart_ = 0;
  int column_ = 0;
  /// A stretch held: its first reading is drawn, its others only taken in.
  bool holding_ = false;
  bool grown_ = false;
  std::int32_t heldNumber_ = 0;
  float highest_ = 0;
  float lowest_ = 0;
  float latest_ = 0;
};

}  // namespace mevrak
