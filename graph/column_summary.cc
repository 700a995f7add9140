#include "graph/column_summary.h"

#include <algorithm>

namespace mevrak {

ColumnSummary::ColumnSummary(std::int32_t lastNumber, int columnSpan, int rowSpan) : rowSpan_(rowSpan) {
  // As the window of readings 1 to `lastNumber` maps x, each taken as a Real32.
  double first = 1;
  double last = static_cast<float>(lastNumber);
  xLow_ = std::min(first, last);
  double xHigh = std::max(first, last);
  xScale_ = xHigh > xLow_ ? columnSpan / (xHigh - xLow_) : 0;
}

std::int32_t ColumnSummary::columnOf(std::int32_t number) const {
  // Without a window (a single reading) x is the reading's number itself.
  if (xScale_ == 0) return number;
  return GraphicsScreen::windowCoordinate(static_cast<float>(number), xLow_, xScale_);
}

void ColumnSummary::add(std::optional<float> value) {
  ++count_;
  std::int32_t key = columnOf(count_);
  std::optional<float> before;
  if (columns_.empty() || columns_.back().key != key) {
    columns_.push_back({.key = key, .number = count_, .first = value, .last = {}, .ranges = {}});
  } else {
    // Must be read before last is overwritten. A failed reading leaves none here, so the value
    // after it opens a range of its own: 2, 5, failed, 9 in one column gives 2 to 5 and 9 to 9,
    // before any merging.
    before = columns_.back().last;
  }
  Column& column = columns_.back();
  column.last = value;
  if (!value) return;
  if (!measured_) {
    minimum_ = *value;
    maximum_ = *value;
    measured_ = true;
  }
  minimum_ = std::min(minimum_, *value);
  maximum_ = std::max(maximum_, *value);
  // The segment from the reading before in this column covers the values between the two.
  cover(column, before ? ValueRange{std::min(*before, *value), std::max(*before, *value)}
                       : ValueRange{*value, *value});
  mergeUnseenGaps(column);
}

void ColumnSummary::cover(Column& column, ValueRange range) {
  std::vector<ValueRange>& ranges = column.ranges;
  // Being sorted and apart, the ranges also have rising upper ends, which the binary search needs.
  // Adding 2 to 4 to the ranges 1 to 2, 4 to 5 and 8 to 9 touches the first two and leaves 1 to 5
  // and 8 to 9.
  auto firstTouched = std::lower_bound(ranges.begin(), ranges.end(), range.low,
                                       [](const ValueRange& held, float low) { return held.high < low; });
  auto pastTouched = firstTouched;
  while (pastTouched != ranges.end() && pastTouched->low <= range.high) {
    range.low = std::min(range.low, pastTouched->low);
    range.high = std::max(range.high, pastTouched->high);
    ++pastTouched;
  }
  firstTouched = ranges.erase(firstTouched, pastTouched);
  ranges.insert(firstTouched, range);
}

/// Two ranges less than a pixel apart can never show an unset row between them: the nearest rows of values
/// less than one row apart differ by at most one. Half a pixel keeps well clear of rounding, and the y range
/// only widens during a run, so the gap stays unseen.
void ColumnSummary::mergeUnseenGaps(Column& column) const {
  if (maximum_ <= minimum_ || column.ranges.size() < 2) return;
  // At 379 rows over values 0 to 10 a unit is 37.9 rows: a gap of 0.01 is 0.379 rows and merges,
  // one of 0.02 is 0.758 and stays. Equal limits have returned above, so this never divides by
  // zero.
  double rowsPerUnit = rowSpan_ / (static_cast<double>(maximum_) - minimum_);
  std::vector<ValueRange>& ranges = column.ranges;
  std::size_t kept = 0;
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if ((static_cast<double>(ranges[i].low) - ranges[kept].high) * rowsPerUnit < 0.5) {
      ranges[kept].high = ranges[i].high;
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  ranges.resize(kept + 1);
}

void ColumnSummary::draw(GraphicsScreen& screen,
                         const std::function<std::optional<float>(float)>& placed) const {
  auto at = [&](float x, std::optional<float> value) -> std::optional<ScreenPixel> {
    std::optional<float> y = value ? placed(*value) : std::nullopt;
    if (!y) return std::nullopt;
    return screen.mappedPoint({x, *y});
  };
  std::optional<ScreenPixel> before;
  for (const Column& column : columns_) {
    auto x = static_cast<float>(column.number);
    std::optional<ScreenPixel> first = at(x, column.first);
    // A column that ends or begins with a failed reading has no point on that side, so the line
    // breaks there.
    if (before && first) screen.drawSolidLine(*before, *first);
    for (const ValueRange& range : column.ranges) {
      std::optional<ScreenPixel> high = at(x, range.high);
      std::optional<ScreenPixel> low = at(x, range.low);
      if (high && low) screen.drawColumnSpan(high->x, high->y, low->y);
    }
    before = at(x, column.last);
  }
  if (before) screen.moveTo(*before);
}

std::optional<float> ColumnSummary::minimum() const {
  if (!measured_) return std::nullopt;
  return minimum_;
}

std::optional<float> ColumnSummary::maximum() const {
  if (!measured_) return std::nullopt;
  return maximum_;
}

std::size_t ColumnSummary::bytesHeld() const {
  std::size_t bytes = columns_.capacity() * sizeof(Column);
  for (const Column& column : columns_) bytes += column.ranges.capacity() * sizeof(ValueRange);
  return bytes;
}

}  // namespace mevrak
