#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "graph/graphics_screen.h"

namespace mevrak {

/// The readings of a run so far, kept per screen column of a plot whose x runs from 1 to a fixed last
/// reading, so that it can be drawn at any y range without keeping every reading. A column keeps its first
/// and last reading and the value ranges its stretches cover between failed readings; ranges closer than half
/// a pixel at the current y range are merged, which the picture cannot tell apart at that range or any wider
/// one. The memory so held is bounded by the plot's size, not by the number of readings.
class ColumnSummary {
 public:
  /// Readings 1 to `lastNumber` on a plot area `columnSpan` pixels wide (last column less the first) and
  /// `rowSpan` high.
  ColumnSummary(std::int32_t lastNumber, int columnSpan, int rowSpan);

  /// The next reading: its value, or none for a failed one.
  void add(std::optional<float> value);

  /// Draws the line of the readings so far onto `screen`, whose window maps readings 1 to the last one across
  /// the plot and the world y that `placed` gives a value (none: the value has no place, and nothing of it is
  /// drawn); `placed` keeps the order of values. The pixels are those of drawing each reading's segment.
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
