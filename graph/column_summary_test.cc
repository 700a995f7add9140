#include "graph/column_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/numbered_error.h"
#include "graph/column_spans.h"
#include "graph/reading_columns.h"

namespace mevrak {
namespace {

constexpr float kFailed = std::numeric_limits<float>::quiet_NaN();

/// A screen with the plot area of the graph view and a window over readings 1 to `last`.
GraphicsScreen plotScreen(std::int32_t last, float minimum, float maximum) {
  GraphicsScreen screen;
  screen.switchOn();
  screen.setViewport({1, 1}, {540, 380}, colour::none, colour::lightGrey);
  try {
    screen.setWindow({1, minimum}, {static_cast<float>(last), maximum});
  } catch (const NumberedError&) {
    // Points are viewport pixels then, as in the graph view.
  }
  return screen;
}

/// Calls `draw(point, joined)` for each reading that gave a value, as the graph view walks them: joined
/// unless it is the first or follows a failed one. A reading that cannot be mapped is passed over, and the
/// next one joins the current point.
template <class Draw>
void walkReadings(const std::vector<float>& readings, Draw draw) {
  bool afterReading = false;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    if (std::isnan(readings[k])) {
      afterReading = false;
      continue;
    }
    bool joined = std::exchange(afterReading, true);
    try {
      draw(GraphPoint{static_cast<float>(k + 1), readings[k]}, joined);
    } catch (const NumberedError&) {
    }
  }
}

/// Every segment drawn on its own: a point, or a line from the current point.
void drawEverySegment(GraphicsScreen& screen, const std::vector<float>& readings) {
  walkReadings(readings, [&](GraphPoint point, bool joined) {
    if (joined) {
      screen.lineTo(point, colour::none, solidStyle);
    } else {
      screen.plotPoint(point);
    }
  });
}

/// The same readings through the column spans.
void drawBySpans(GraphicsScreen& screen, const std::vector<float>& readings) {
  ColumnSpans spans(screen);
  spans.continueFrom(screen.currentPoint());
  walkReadings(readings, [&](GraphPoint point, bool joined) {
    ScreenPixel pixel = screen.mappedPoint(point);
    if (joined) {
      spans.lineTo(pixel);
    } else {
      spans.pointAt(pixel);
    }
  });
  spans.finish();
}

/// The same readings by number through the reading columns, as the graph view draws them.
void drawByReadingColumns(GraphicsScreen& screen, const std::vector<float>& readings) {
  ReadingColumns columns(screen, static_cast<std::int32_t>(readings.size()));
  columns.continueFrom(screen.currentPoint());
  walkReadings(readings, [&](GraphPoint point, bool joined) {
    auto number = static_cast<std::int32_t>(point.x);
    if (joined) {
      columns.lineTo(number, point.y);
    } else {
      columns.pointAt(number, point.y);
    }
  });
  columns.finish();
}

/// Readings of a random walk between jumps, some failed, some far outside the range given to the window
/// (clipped) and a few beyond any pixel (passed over).
std::vector<float> randomReadings(std::size_t count, std::mt19937& random, double failedShare) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> step(0, 0.02);
  std::vector<float> readings;
  double value = 0.5;
  for (std::size_t k = 0; k < count; ++k) {
    double roll = unit(random);
    if (roll < failedShare) {
      readings.push_back(kFailed);
      continue;
    }
    if (roll < 0.01) {
      value = unit(random) * 1.6 - 0.3;
    } else if (roll < 0.0105) {
      readings.push_back(roll < 0.01025 ? 3e38f : -3e38f);
      continue;
    } else {
      value += step(random);
    }
    readings.push_back(static_cast<float>(value));
  }
  return readings;
}

struct Size {
  std::size_t readings;
  double failedShare;
};

TEST(ColumnSpansTest, SetTheSamePixelsAsEverySegmentOnRandomReadingsAtManySizes) {
  std::mt19937 random(20261225);
  for (Size size :
       {Size{1, 0}, Size{2, 0}, Size{3, 0.3}, Size{100, 0.05}, Size{539, 0}, Size{540, 0.1}, Size{541, 0},
        Size{1081, 0.02}, Size{20'000, 0}, Size{20'000, 0.2}, Size{300'000, 0.01}}) {
    std::vector<float> readings = randomReadings(size.readings, random, size.failedShare);
    auto last = static_cast<std::int32_t>(readings.size());
    GraphicsScreen bySegments = plotScreen(last, 0, 1);
    GraphicsScreen bySpans = plotScreen(last, 0, 1);
    GraphicsScreen byColumns = plotScreen(last, 0, 1);
    drawEverySegment(bySegments, readings);
    drawBySpans(bySpans, readings);
    drawByReadingColumns(byColumns, readings);
    ASSERT_TRUE(std::ranges::equal(bySegments.pixels(), bySpans.pixels()))
        << size.readings << " readings, " << size.failedShare << " failed";
    ASSERT_TRUE(std::ranges::equal(bySegments.pixels(), byColumns.pixels()))
        << size.readings << " readings by number, " << size.failedShare << " failed";
    EXPECT_EQ(bySegments.currentPoint(), bySpans.currentPoint()) << size.readings;
    EXPECT_EQ(bySegments.currentPoint(), byColumns.currentPoint()) << size.readings;
  }
}

TEST(ColumnSpansTest, WithoutAWindowPointsArePixelsAndRunOffTheRight) {
  // Equal minimum and maximum leave the window off: reading k sits at viewport x k.
  std::vector<float> readings(700, 5.0f);
  readings[10] = kFailed;
  readings[20] = 400.0f;
  GraphicsScreen bySegments = plotScreen(700, 2, 2);
  GraphicsScreen bySpans = plotScreen(700, 2, 2);
  GraphicsScreen byColumns = plotScreen(700, 2, 2);
  drawEverySegment(bySegments, readings);
  drawBySpans(bySpans, readings);
  drawByReadingColumns(byColumns, readings);
  EXPECT_TRUE(std::ranges::equal(bySegments.pixels(), bySpans.pixels()));
  EXPECT_TRUE(std::ranges::equal(bySegments.pixels(), byColumns.pixels()));
}

/// The summary's readings, drawn at the range of all of them as the live picture draws them.
GraphicsScreen drawnSummary(const ColumnSummary& summary, std::int32_t last) {
  GraphicsScreen screen = plotScreen(last, summary.minimum().value_or(0), summary.maximum().value_or(0));
  summary.draw(screen, [](float value) { return std::optional(value); });
  return screen;
}

TEST(ColumnSummaryTest, AMillionReadingsDrawTheSamePixelsAsEveryReadingInConstantMemory) {
  std::mt19937 random(18);
  std::vector<float> readings = randomReadings(1'000'000, random, 0.001);
  // Values far outside the rest would squash the picture to two rows: keep a drift.
  std::ranges::replace_if(
      readings, [](float value) { return std::fabs(value) > 1e30f; }, 0.5f);
  ColumnSummary summary(1'000'000, 539, 379);
  for (float reading : readings) summary.add(std::isnan(reading) ? std::nullopt : std::optional(reading));
  EXPECT_EQ(summary.count(), 1'000'000);

  GraphicsScreen everyReading = plotScreen(1'000'000, *summary.minimum(), *summary.maximum());
  drawEverySegment(everyReading, readings);
  EXPECT_TRUE(std::ranges::equal(everyReading.pixels(), drawnSummary(summary, 1'000'000).pixels()));

  // A thousand readings over the same width hold as much as a million.
  ColumnSummary thousand(1'000, 539, 379);
  for (std::size_t k = 0; k < 1'000; ++k) {
    thousand.add(std::isnan(readings[k]) ? std::nullopt : std::optional(readings[k]));
  }
  EXPECT_LE(summary.bytesHeld(), 2 * thousand.bytesHeld());
}

TEST(ColumnSummaryTest, EachPictureSoFarMatchesEveryReadingSoFarAsTheRangeWidens) {
  // Few readings a column, many failures: separate stretches within one column, whose gaps close only where
  // the picture can no longer show them.
  std::mt19937 random(7);
  std::vector<float> readings = randomReadings(5'000, random, 0.3);
  std::ranges::replace_if(
      readings, [](float value) { return std::fabs(value) > 1e30f; }, kFailed);
  ColumnSummary summary(5'000, 539, 379);
  for (std::size_t k = 0; k < readings.size(); ++k) {
    summary.add(std::isnan(readings[k]) ? std::nullopt : std::optional(readings[k]));
    if (k % 397 != 0 && k + 1 != readings.size()) continue;
    std::vector<float> soFar(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(k + 1));
    GraphicsScreen everyReading =
        plotScreen(5'000, summary.minimum().value_or(0), summary.maximum().value_or(0));
    drawEverySegment(everyReading, soFar);
    ASSERT_TRUE(std::ranges::equal(everyReading.pixels(), drawnSummary(summary, 5'000).pixels()))
        << k + 1 << " readings";
  }
}

TEST(ColumnSummaryTest, TheLimitsAreThoseOfTheReadingsThatGaveAValue) {
  ColumnSummary summary(10, 539, 379);
  summary.add(std::nullopt);
  EXPECT_FALSE(summary.minimum());
  for (float value : {2.5f, -1.0f, 4.0f}) summary.add(value);
  summary.add(std::nullopt);
  EXPECT_EQ(summary.count(), 5);
  EXPECT_EQ(summary.minimum(), -1.0f);
  EXPECT_EQ(summary.maximum(), 4.0f);
}

}  // namespace
}  // namespace mevrak
