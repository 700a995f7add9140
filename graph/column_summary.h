#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "graph/graphics_screen.h"

namespace mevrak {

/// Draws the line through a plot's points column by column. Consecutive points that fall in
/// one screen column are joined by vertical lines there, which together set the span from
/// their highest to their lowest pixel; so each column's stretch is drawn as that one span,
/// and joined to the next column's first point by the exact line between them. The pixels are
/// those of drawing every segment, at the cost of one span a column.
class ColumnSpans {
 public:
  explicit ColumnSpans(GraphicsScreen& screen) : screen_(screen) {}
  /// The pen stands at `point`, as the current point does, with nothing drawn.
  void continueFrom(ScreenPixel point);
  /// A line from the pen to `point`, as `lineTo` draws it; the pen moves there.
  void lineTo(ScreenPixel point);
  /// `point` alone, as `plotPoint` draws it; the pen moves there.
  void pointAt(ScreenPixel point);
  /// Draws the stretch still held; the current point becomes the pen's.
  void finish();

 private:
  void drawStretch();
  void startStretch(ScreenPixel point);

  GraphicsScreen& screen_;
  /// A stretch is held that is not drawn yet.
  bool holding_ = false;
  bool hasPen_ = false;
  int x_ = 0;
  int top_ = 0;
  int bottom_ = 0;
  /// The pen: the last point given.
  ScreenPixel last_;
};

/// The line through readings 1 to a last one, each given by its number and y, drawn as
/// `ColumnSpans` draws their mapped points, with the same pixels. Joined readings in one column
/// whose y lie inside the window map in the order of their y, so only the stretch's first,
/// highest, lowest and last reading are mapped; the rest cost a comparison. Any other reading
/// is mapped on its own.
class ReadingColumns {
 public:
  ReadingColumns(GraphicsScreen& screen, std::int32_t lastNumber);
  /// The pen stands at `point`, with nothing drawn.
  void continueFrom(ScreenPixel point);
  /// A line from the pen to the reading, as `lineTo` draws it. Raises as `mappedPoint` does.
  void lineTo(std::int32_t number, float y) {
    if (!takeIn(number, y)) lineToMapped(number, y);
  }
  /// `lineTo` for a reading that joins the held stretch, which only takes it in: false, with
  /// nothing done, for any other. Never raises.
  bool takeIn(std::int32_t number, float y) { return takeIn(number, std::span(&y, 1)) == 1; }
  /// The reading alone, as `plotPoint` draws it. Raises as `mappedPoint` does.
  void pointAt(std::int32_t number, float y);
  /// A line from the pen to a world point that is no reading's place (between
  /// two readings), as `lineTo` draws it. Raises as `mappedPoint` does.
  void lineToPoint(GraphPoint point);
  /// `takeIn` for each y of the readings from `number` on, up to the first it cannot take
  /// in: how many it took.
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

/// The readings of a run so far, kept per screen column of a plot whose x runs from 1 to a
/// fixed last reading, so that it can be drawn at any y range without keeping every reading.
/// A column keeps its first and last reading and the value ranges its stretches cover between
/// failed readings; ranges closer than half a pixel at the current y range are merged, which
/// the picture cannot tell apart at that range or any wider one. The memory so held is bounded
/// by the plot's size, not by the number of readings.
class ColumnSummary {
 public:
  /// Readings 1 to `lastNumber` on a plot area `columnSpan` pixels wide (last column less the
  /// first) and `rowSpan` high.
  ColumnSummary(std::int32_t lastNumber, int columnSpan, int rowSpan);

  /// The next reading: its value, or none for a failed one.
  void add(std::optional<float> value);

  /// Draws the line of the readings so far onto `screen`, whose window maps readings 1 to the
  /// last one across the plot and the world y that `placed` gives a value (none: the value has
  /// no place, and nothing of it is drawn); `placed` keeps the order of values. The pixels are
  /// those of drawing each reading's segment.
  void draw(GraphicsScreen& screen, const std::function<std::optional<float>(float)>& placed) const;

  std::int32_t count() const { return count_; }
  /// The lowest and highest reading so far; none before the first that gave a value.
  std::optional<float> minimum() const;
  std::optional<float> maximum() const;
  /// The bytes held for the columns.
  std::size_t bytesHeld() const;

 private:
  struct ValueRange {
    float low = 0;
    float high = 0;
  };
  struct Column {
    std::int32_t key = 0;
    /// A reading in the column: its x maps onto the column.
    std::int32_t number = 0;
    std::optional<float> first;
    std::optional<float> last;
    /// Sorted and apart.
    std::vector<ValueRange> ranges;
  };

  std::int32_t columnOf(std::int32_t number) const;
  void cover(Column& column, ValueRange range);
  void mergeUnseenGaps(Column& column) const;

  std::int32_t lastNumber_;
  int rowSpan_;
  double xLow_;
  double xScale_;
  std::int32_t count_ = 0;
  bool measured_ = false;
  float minimum_ = 0;
  float maximum_ = 0;
  std::vector<Column> columns_;
};

}  // namespace mevrak
