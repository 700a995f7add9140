#include "graph/live_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>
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
      summary_(lastNumber_, kColumnSpan, kRowSpan) {
  texts_.version = info.version;
  texts_.instrumentId = info.instrumentId;
  texts_.startDate = info.startDate;
  texts_.startTime = info.startTime;
  texts_.intervalSeconds = options.intervalSeconds;
  texts_.dmmSettings = info.dmmSettings;
}

void LiveReadings::add(std::optional<float> value, std::string date, std::string time) {
  summary_.add(value);
  texts_.stopDate = std::move(date);
  texts_.stopTime = std::move(time);
  if (!value) return;
  // The sum as the run keeps it: each reading added in double precision, kept as a Real32.
  // A sum beyond the Real32 range fails there and stays as it was.
  try {
    sumValue_ = toReal32(static_cast<double>(sumValue_) + *value);
  } catch (const NumberedError&) {
  }
  ++measuredCount_;
}

ResultsHeader LiveReadings::header() const {
  ResultsHeader header = texts_;
  header.sampleCount = summary_.count();
  header.minValue = summary_.minimum().value_or(kNoValue);
  header.maxValue = summary_.maximum().value_or(kNoValue);
  header.meanValue =
      measuredCount_ > 0 ? static_cast<float>(static_cast<double>(sumValue_) / measuredCount_) : kNoValue;
  return header;
}

LivePicture::LivePicture() = default;

const GraphicsScreen& LivePicture::draw(const LiveReadings& readings) {
  const ResultsHeader header = readings.header();
  const PictureStep step = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const NumberedError&) {
      // As the trap does: the step is abandoned and the next one follows.
    }
  };
  drawPlotScreen(step, console_, screen_, header, readings.lastNumber(),
                 [&] { step([&] { readings.summary().draw(screen_); }); });
  // The frame buffer keeps the picture; the next one starts on a blank screen.
  step([&] { console_.setScreenMode(ScreenMode::text); });
  return screen_;
}

}  // namespace mevrak
