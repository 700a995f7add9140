#include "graph/live_picture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <source_location>
#include <utility>

#include "core/numbered_error.h"
#include "graph/plot_screen.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

/// The plot area's spans, as the graph view sets its viewport.
constexpr int kColumnSpan = 539;
constexpr int kRowSpan = 379;

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

}  // namespace

LiveReadings::LiveReadings(const RunOptions& options, const RunInfo& info)
    : lastNumber_(std::max<std::int32_t>(options.sampleLimit, 1)),
      summary_(lastNumber_, kColumnSpan, kRowSpan),
      texts_(startingHeader(info, options, SampleStats{})) {}

void LiveReadings::add(std::optional<float> value, std::string date, std::string time) {
  summary_.add(value);
  texts_.stopDate = std::move(date);
  texts_.stopTime = std::move(time);
  if (!value) return;
  // The sums as the run keeps them: the Real32 one while it holds, the Real64 one beside it.
  sumReal64_ += *value;
  double sum = static_cast<double>(sumValue_) + *value;
  if (!sumOverflowed_ && fitsReal32(sum)) {
    sumValue_ = toReal32(sum);
  } else {
    sumOverflowed_ = true;
  }
  ++measuredCount_;
}

ResultsHeader LiveReadings::header() const {
  ResultsHeader header = texts_;
  header.sampleCount = summary_.count();
  header.minValue = summary_.minimum().value_or(kNoValue);
  header.maxValue = summary_.maximum().value_or(kNoValue);
  double sum = sumOverflowed_ ? sumReal64_ : static_cast<double>(sumValue_);
  header.meanValue = measuredCount_ > 0 ? static_cast<float>(sum / measuredCount_) : kNoValue;
  return header;
}

LivePicture::LivePicture() = default;

namespace {

/// A picture's steps off the main thread: a step that fails is abandoned and the next one follows, as the
/// trap does, with nothing recorded.
class GuardedSteps final : public PictureSteps {
 public:
  void step(const std::function<void()>& action, std::source_location) override {
    try {
      action();
    } catch (const NumberedError&) {
    }
  }
  void drawingStep(const GraphicsScreen& screen, const std::function<void()>& action,
                   std::source_location where) override {
    if (screen.isOn()) step(action, where);
  }
};

}  // namespace

const GraphicsScreen& LivePicture::draw(const LiveReadings& readings) {
  const ResultsHeader header = readings.header();
  const ColumnSummary& summary = readings.summary();
  const PlotScale scale(header, StatisticsOrigin::readings, readings.lastNumber());
  GuardedSteps guarded;
  PictureSteps& steps = guarded;
  drawPlotScreen(steps, console_, screen_, header, scale, [&] {
    steps.drawingStep(screen_, [&] {
      std::optional<float> only = summary.count() == 1 ? summary.minimum() : std::nullopt;
      if (scale.marksTheOnlyReading() && only) {
        if (std::optional<float> y = scale.y(*only)) screen_.plotMark({1, *y}, kOnlyReadingReach);
        return;
      }
      summary.draw(screen_, [&](float value) { return scale.y(value); });
    });
  });
  // The frame buffer keeps the picture; the next one starts on a blank screen.
  steps.step([&] { console_.setScreenMode(ScreenMode::text); });
  return screen_;
}

}  // namespace mevrak
