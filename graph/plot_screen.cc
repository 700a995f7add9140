#include "graph/plot_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <utility>

#include "core/error_line.h"
#include "core/printable_text.h"
#include "core/program.h"
#include "graph/graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/reading_columns.h"
#include "graph/results_reader.h"
#include "text/console.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

/// The mean line: 4-pixel dashes every 16 pixels.
constexpr std::uint16_t kMeanStyle = 0x00F0;
constexpr int kLabelColumn = 69;
constexpr int kMaximumRow = 1;
constexpr int kMinimumRow = 24;
constexpr int kAxisRow = 25;
constexpr int kPanelRow = 26;
constexpr int kMiddleColumn = 27;
constexpr int kRightColumn = 50;

/// The 12 columns right of the border hold a label and its trailing blank.
constexpr std::size_t kLongestLabel = 11;

/// A statistic as the panel writes it; a NaN (no good reading) as its name, in the place of a number's sign
/// and digits.
std::string valueText(float value) {
  return std::isnan(value) ? " NaN" : numberText(value, NumberKind::Real32);
}

/// A label beside the plot: the value in the number text that fits its columns.
std::string labelText(float value) {
  return std::isnan(value) ? " NaN" : numberTextWithin(value, NumberKind::Real32, kLongestLabel);
}

/// One drawing step. While the text screen is shown every drawing operation refuses with 5 before it does
/// anything, so such a step is failed with 5 without the work of running and raising it.
template <class Draw>
void drawingStep(Program& program, const GraphicsScreen& screen, Draw&& draw,
                 std::source_location where = std::source_location::current()) {
  if (!screen.isOn()) {
    program.control.failedStep(error::illegalFunctionCall, where);
    return;
  }
  program.step(std::forward<Draw>(draw), where);
}

/// The program's own steps, with its trap.
class ProgramSteps final : public PictureSteps {
 public:
  explicit ProgramSteps(Program& program) : program_(program) {}
  void step(const std::function<void()>& action, std::source_location where) override {
    program_.step(action, where);
  }
  void drawingStep(const GraphicsScreen& screen, const std::function<void()>& action,
                   std::source_location where) override {
    mevrak::drawingStep(program_, screen, action, where);
  }

 private:
  Program& program_;
};

/// The run's duration in seconds: sample count times interval, an Int32 that keeps its low 32 bits when the
/// product does not fit.
std::int32_t durationSeconds(std::int32_t sampleCount, std::int32_t intervalSeconds) {
  auto product = static_cast<std::uint64_t>(static_cast<std::int64_t>(sampleCount) *
                                            static_cast<std::int64_t>(intervalSeconds));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(product));
}

/// How many readings are drawn between two looks for a key.
constexpr std::int32_t kReadingsBetweenKeyLooks = 1024;

/// A key on the keyboard or in the display, or its window closed.
bool keyCame(Program& program, GraphView& view) {
  return !program.console.pollKey().empty() || view.display.takeInput() != DisplayInput::none;
}

/// The readings as a line, the one place where they are drawn. Each reading is joined to the one before it by
/// a solid line. A failed reading (NaN) is a gap: nothing is drawn into or out of it, and a reading with none
/// before it (the first, or the first after a gap) is a single point. The only reading of a one-reading file
/// is a mark, so that it is seen. The readings are drawn column by column with the pixels that `lineTo` sets
/// for each: one span a column, and of a column's readings inside the window only its extremes are mapped.
///
/// The line ends at the last reading in the file, however many the header counts, so a huge count over a
/// short file costs nothing. A key ends the graph view at any point of it.
void drawReadings(Program& program, GraphView& view, ResultsReader& reader, const PlotScale& scale) {
  const ResultsHeader& header = reader.header();
  GraphicsScreen& screen = view.screen;
  std::int32_t last = header.sampleCount;
  ReadingColumns columns(screen, last);
  if (screen.isOn()) columns.continueFrom(screen.currentPoint());
  bool afterReading = false;
  // The last reading's world point, to draw the line from it where it lies beyond reach.
  GraphPoint previous;
  auto drawValue = [&](std::int32_t number, float value) {
    std::optional<float> y = scale.y(value);
    bool joined = std::exchange(afterReading, y.has_value());
    if (!y) return;
    GraphPoint here{static_cast<float>(number), *y};
    GraphPoint before = std::exchange(previous, here);
    if (!scale.withinReach(here.y) || (joined && !scale.withinReach(before.y))) {
      // Only the part that the screen's coordinates reach; a reading beyond it alone is off the plot.
      if (!joined) return;
      if (auto part = scale.partWithinReach(before, here)) {
        columns.continueFrom(screen.mappedPoint(part->first));
        columns.lineToPoint(part->second);
      }
      return;
    }
    if (joined) {
      columns.lineTo(number, *y);
    } else if (scale.marksTheOnlyReading()) {
      screen.plotMark({static_cast<float>(number), *y}, kOnlyReadingReach);
      columns.continueFrom(screen.currentPoint());
    } else {
      columns.pointAt(number, *y);
    }
  };
  auto drawAt = [&](std::int32_t number) {
    if (!reader.noMoreReadings()) drawValue(number, reader.reading());
  };
  reader.readReading();
  drawingStep(program, screen, [&] { drawAt(1); });
  std::int32_t x = 2;
  bool more = x <= last && !reader.noMoreReadings();
  auto nextReading = [&] {
    program.step([&] {
      more = x < last && !reader.noMoreReadings();
      if (more) ++x;
      if (x % kReadingsBetweenKeyLooks == 0 && keyCame(program, view)) program.control.endProgram();
    });
  };
  // Readings taken in a run: one that joins its column's stretch cannot raise, so it goes without its steps.
  auto drawTaken = [&](std::span<const float> values) {
    for (std::size_t k = 0; k < values.size();) {
      auto number = static_cast<std::int32_t>(x + k);
      if (afterReading && scale.placesValuesAsTheyAre()) {
        std::size_t joined = columns.takeIn(number, values.subspan(k));
        k += joined;
        if (joined > 0) {
          previous = {static_cast<float>(number + static_cast<std::int32_t>(joined) - 1), values[k - 1]};
          continue;
        }
      }
      float value = values[k++];
      std::optional<float> y = afterReading ? scale.y(value) : std::nullopt;
      if (y && columns.takeIn(number, *y)) {
        previous = {static_cast<float>(number), *y};
      } else {
        drawingStep(program, screen, [&] { drawValue(number, value); });
      }
    }
  };
  std::array<float, kReadingsBetweenKeyLooks> taken{};
  while (more) {
    // The common lines up to the next look for a key, taken at once while nothing can be due.
    std::size_t room = std::min<std::int64_t>(kReadingsBetweenKeyLooks - x % kReadingsBetweenKeyLooks,
                                              static_cast<std::int64_t>(last) - x + 1);
    std::size_t count = reader.takeCommonReadings(std::span(taken).first(room));
    if (count > 0) {
      if (screen.isOn()) {
        drawTaken(std::span(taken).first(count));
      } else {
        // Each of their drawing steps would fail alike, with nothing due between them.
        drawingStep(program, screen, [] {});
      }
      x += static_cast<std::int32_t>(count) - 1;
      nextReading();
      continue;
    }
    reader.readReading();
    drawingStep(program, screen, [&] { drawAt(x); });
    nextReading();
  }
  columns.finish();
}

/// The dashed line at the mean, across the samples; none for a mean that has no place.
void drawMean(GraphicsScreen& screen, const ResultsHeader& header, const PlotScale& scale) {
  std::optional<float> y = scale.y(header.meanValue);
  if (!y || !scale.withinReach(*y)) return;
  auto last = static_cast<float>(scale.lastNumber());
  screen.drawLine({1, *y}, {last, *y}, colour::none, kMeanStyle);
}

/// A panel item that goes on where the cursor stands, cut to the columns left on its row: it never wraps and
/// never pushes the panel into a fifth row.
void printOnRow(Console& console, std::string text, Separator separator = Separator::none) {
  auto left = static_cast<std::size_t>(std::max(Console::width - console.column() + 1, 0));
  if (text.size() > left) text.resize(left);
  console.printItem(text, separator);
}

/// The item that begins a panel row: a label and a date or time, cut to the columns in front of the middle
/// column, so the middle item stays on its row.
void printRowStart(Console& console, std::string text) {
  constexpr auto place = static_cast<std::size_t>(kMiddleColumn - 1);
  if (text.size() > place) text.resize(place);
  console.printItem(text, Separator::none);
}

/// The panel's first row. The text screen has no rows below the axis row: there the panel takes the four rows
/// above the minimum, where the plot would be, so that nothing scrolls.
int panelRow(const Console& console) {
  return console.screenMode() == ScreenMode::graphics ? kPanelRow : kMinimumRow - 4;
}

/// The file's texts come from outside: their control characters are shown as '?'.
void printPanel(PictureSteps& steps, Console& console, const ResultsHeader& header) {
  steps.step([&] {
    printRowStart(console, "Start date : " + printableCodePageText(header.startDate));
    console.tabTo(kMiddleColumn);
    printOnRow(console, "Min   :" + valueText(header.minValue));
    console.tabTo(kRightColumn);
    printOnRow(console, "# of samples    :");
    printOnRow(console, numberText(header.sampleCount, NumberKind::Int32));
  });
  steps.step([&] {
    printRowStart(console, "Start time : " + printableCodePageText(header.startTime));
    console.tabTo(kMiddleColumn);
    printOnRow(console, "Mean  :" + valueText(header.meanValue));
    console.tabTo(kRightColumn);
    printOnRow(console, "Sample interval :");
    printOnRow(console, numberText(header.intervalSeconds, NumberKind::Int32));
    printOnRow(console, " sec");
  });
  steps.step([&] {
    printRowStart(console, "Stop date  : " + printableCodePageText(header.stopDate));
    console.tabTo(kMiddleColumn);
    printOnRow(console, "Max   :" + valueText(header.maxValue), Separator::lineEnd);
  });
  steps.step([&] {
    printRowStart(console, "Stop time  : " + printableCodePageText(header.stopTime));
    console.tabTo(kMiddleColumn);
    printOnRow(console, "Instr : " + printableCodePageText(header.instrumentId));
  });
  // On the text screen the panel is the last thing shown: its last row ends like any other. On the graphics
  // screen a line end there would scroll.
  steps.step([&] {
    if (console.screenMode() == ScreenMode::text) console.printItem("", Separator::lineEnd);
  });
}

/// A key on the keyboard or in the display, a closed window, or the end of input when no key can come from
/// the display either (an image, the text screen) ends the wait. Between looks it blocks.
void waitForKey(Program& program, GraphView& view) {
  program.step([&] {
    if (program.console.screenMode() == ScreenMode::graphics) view.display.present(view.screen);
  });
  bool keyCame = false;
  while (!keyCame) {
    program.step([&] {
      keyCame = !program.console.pollKey().empty() ||
                (program.console.keysEnded() && view.display.inputDescriptor() < 0);
    });
    program.step([&] {
      if (!keyCame) keyCame = view.display.takeInput() != DisplayInput::none;
    });
    program.step([&] {
      if (!keyCame) program.waiter.waitForEventOr(view.display.inputDescriptor());
    });
  }
}

/// What a pass of its own over a results file's readings finds.
struct ReadingsSurvey {
  /// The reading lines, good or not.
  std::int64_t lines = 0;
  /// The lowest and highest reading drawn; none without a good one.
  std::optional<float> lowest;
  std::optional<float> highest;
};

/// The readings that drawing the file takes, up to `last` (none: to the end of data), read by a reader of
/// their own. A key ends the graph view here as it does while the readings are drawn.
ReadingsSurvey surveyReadings(Program& program, GraphView& view, std::optional<std::int32_t> last) {
  ReadingsSurvey survey;
  ResultsReader pass(program, program.files);
  try {
    pass.chooseResultsChannel();
    pass.openFile();
  } catch (const NumberedError&) {
    return survey;
  }
  for (HeaderStep step : {HeaderStep::identity, HeaderStep::times, HeaderStep::counts, HeaderStep::statistics,
                          HeaderStep::settings, HeaderStep::reserved}) {
    try {
      pass.readHeader(step);
    } catch (const NumberedError&) {
    }
  }
  auto note = [&](float value) {
    if (std::isnan(value)) return;
    survey.lowest = std::min(survey.lowest.value_or(value), value);
    survey.highest = std::max(survey.highest.value_or(value), value);
  };
  // As drawing reads them: the first reading always, then up to the last.
  const std::int64_t bound =
      last ? std::max<std::int64_t>(*last, 1) : std::numeric_limits<std::int32_t>::max();
  std::array<float, kReadingsBetweenKeyLooks> taken{};
  for (std::int64_t number = 1; number <= bound && !pass.noMoreReadings();) {
    std::size_t room = std::min<std::int64_t>(kReadingsBetweenKeyLooks - number % kReadingsBetweenKeyLooks,
                                              bound - number + 1);
    std::size_t count = pass.takeCommonReadings(std::span(taken).first(room));
    if (count == 0) {
      try {
        pass.readNext();
      } catch (const NumberedError&) {
      }
      if (!pass.noMoreReadings()) note(pass.reading());
      count = 1;
    } else {
      for (float value : std::span(taken).first(count)) note(value);
    }
    number += static_cast<std::int64_t>(count);
    if (number % kReadingsBetweenKeyLooks == 0 && keyCame(program, view)) program.control.endProgram();
  }
  survey.lines = pass.readingLines();
  pass.closeFile();
  return survey;
}

/// The plot's scale from the file's header. Where its number of readings is damaged, the readings the file
/// holds are counted; where its minimum or maximum could not be read, the window spans the readings. Standard
/// error says so.
PlotScale scaleOfTheFile(Program& program, GraphView& view, ResultsReader& reader) {
  const ResultsHeader& header = reader.header();
  if (reader.countDamaged() || !reader.statisticsRead()) {
    std::optional<std::int32_t> last;
    if (!reader.countDamaged()) last = header.sampleCount;
    ReadingsSurvey survey = surveyReadings(program, view, last);
    std::string name = program.options.resultsFileName();
    if (reader.countDamaged()) {
      auto count = static_cast<std::int32_t>(
          std::min<std::int64_t>(survey.lines, std::numeric_limits<std::int32_t>::max()));
      reader.countReadingsAs(count);
      writeErrorLine(name + ": the number of readings (line 3) is damaged; the graph counts the " +
                     std::to_string(count) + " readings the file holds");
    }
    if (!reader.statisticsRead() && survey.lowest) {
      ResultsHeader spanned = header;
      spanned.minValue = *survey.lowest;
      spanned.maxValue = *survey.highest;
      writeErrorLine(name +
                     ": its minimum and maximum (line 4) could not be read; the plot spans its readings");
      return PlotScale(spanned, StatisticsOrigin::readings, header.sampleCount);
    }
  }
  return PlotScale(header,
                   reader.statisticsRead() ? StatisticsOrigin::readings : StatisticsOrigin::startingValues,
                   header.sampleCount);
}

}  // namespace

PlotScale::PlotScale(const ResultsHeader& header, StatisticsOrigin statistics, std::int32_t lastNumber)
    : steady_(header.minValue),
      lastNumber_(lastNumber),
      lowLabel_(header.minValue),
      highLabel_(header.maxValue) {
  const auto count = static_cast<float>(lastNumber);
  low_ = {1, header.minValue};
  high_ = {count, header.maxValue};
  if (statistics == StatisticsOrigin::startingValues) return;
  if (lastNumber == 1) {
    low_.x = 0;
    high_.x = 2;
  }
  if (std::isnan(header.minValue) || std::isnan(header.maxValue)) {
    placed_ = Placed::nothing;
  } else if (header.minValue == header.maxValue) {
    placed_ = Placed::aroundTheSteadyValue;
  }
  if (placed_ != Placed::asTheyAre) {
    low_.y = -1;
    high_.y = 1;
  }
  if (placed_ == Placed::nothing) return;
  // The plot's 380 rows times this beyond each edge, from the screen's origin row 1, stay within the 16-bit
  // coordinates (32767) of the screen.
  constexpr double kSpansBeyond = 84;
  double span = static_cast<double>(high_.y) - low_.y;
  bounded_ = true;
  lowestPlaced_ = low_.y - kSpansBeyond * span;
  highestPlaced_ = high_.y + kSpansBeyond * span;
}

std::optional<float> PlotScale::y(float value) const {
  if (std::isnan(value) || placed_ == Placed::nothing) return std::nullopt;
  if (placed_ == Placed::asTheyAre) return value;
  return static_cast<float>(static_cast<double>(value) - steady_);
}

std::optional<std::pair<GraphPoint, GraphPoint>> PlotScale::partWithinReach(GraphPoint from,
                                                                            GraphPoint to) const {
  double low = lowestPlaced_;
  double high = highestPlaced_;
  if (!bounded_) return std::pair{from, to};
  if ((from.y < low && to.y < low) || (from.y > high && to.y > high)) return std::nullopt;
  // Where the line meets the edge of the reach, along it.
  auto onEdge = [&](GraphPoint end) {
    if (end.y >= low && end.y <= high) return end;
    double edge = end.y < low ? low : high;
    double along = (edge - from.y) / (static_cast<double>(to.y) - from.y);
    return GraphPoint{static_cast<float>(from.x + along * (static_cast<double>(to.x) - from.x)),
                      static_cast<float>(edge)};
  };
  return std::pair{onEdge(from), onEdge(to)};
}

void drawPlotScreen(PictureSteps& steps, Console& console, GraphicsScreen& screen,
                    const ResultsHeader& header, const PlotScale& scale,
                    const std::function<void()>& drawReadings) {
  steps.step([&] { console.setScreenMode(ScreenMode::graphics); });
  steps.drawingStep(
      screen, [&] { screen.setViewport(kPlotTopLeft, kPlotBottomRight, colour::none, colour::lightGrey); });
  steps.drawingStep(screen, [&] { screen.setWindow(scale.lowCorner(), scale.highCorner()); });
  drawReadings();
  steps.drawingStep(screen, [&] { drawMean(screen, header, scale); });
  steps.step([&] {
    console.setCursor(kMaximumRow, kLabelColumn);
    console.printItem(labelText(scale.highLabel()) + " ", Separator::none);
  });
  steps.step([&] {
    console.setCursor(kMinimumRow, kLabelColumn);
    console.printItem(labelText(scale.lowLabel()) + " ", Separator::none);
  });
  steps.step([&] {
    console.setCursor(kAxisRow, 1);
    console.printItem("1", Separator::none);
  });
  steps.step([&] {
    console.setCursor(kAxisRow, 30);
    console.printItem("seconds", Separator::none);
  });
  steps.step([&] {
    console.setCursor(kAxisRow, 64);
    console.printItem(
        pictureText("#####", durationSeconds(scale.lastNumber(), header.intervalSeconds), NumberKind::Int32),
        Separator::none);
  });
  steps.step([&] { console.setCursor(panelRow(console), 1); });
  printPanel(steps, console, header);
}

void showGraph(Program& program, GraphView& view) {
  ResultsReader reader(program, program.files);
  const ResultsHeader& header = reader.header();
  ProgramSteps steps(program);

  reader.openResults();
  reader.readResultsHeader();
  PlotScale scale = scaleOfTheFile(program, view, reader);
  drawPlotScreen(steps, program.console, view.screen, header, scale, [&] {
    drawReadings(program, view, reader, scale);
    reader.closeResults();
  });
  waitForKey(program, view);
  program.step([&] { program.console.setScreenMode(ScreenMode::text); });
  program.step([&] {
    for (const std::string& line : readingsTrouble(reader, program.options.resultsFileName()))
      writeErrorLine(line);
  });
}

}  // namespace mevrak
