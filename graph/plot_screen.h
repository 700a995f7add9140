#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <utility>

#include "graph/graphics_screen.h"
#include "graph/results_reader.h"

namespace mevrak {

struct Program;
class Console;
class GraphicsDisplay;

/// The plot area inside its one-pixel frame; the labels and the panel lie beyond it.
inline constexpr ScreenPixel kPlotTopLeft{1, 1};
inline constexpr ScreenPixel kPlotBottomRight{540, 380};

/// What the graph view draws on and where it is seen. The console's screen device shows the same frame buffer
/// in graphics mode.
struct GraphView {
  GraphicsScreen& screen;
  GraphicsDisplay& display;
};

/// Reads the results file back, draws its readings as a line with a dashed mean, writes the labels and the
/// summary panel, waits for a key and returns to the text screen. Every failure goes to the trap; the wait
/// and the return always come.
void showGraph(Program& program, GraphView& view);

/// How far the mark of a one-reading plot reaches on each side of its pixel.
inline constexpr int kOnlyReadingReach = 3;

/// Where the header's minimum and maximum come from.
enum class StatisticsOrigin {
  readings,        ///< they are those of readings
  startingValues,  ///< they were not read: the starting values, no signal
};

/// Where the plot puts its values. The window spans the samples 1 to the last across and the header's minimum
/// to maximum upward; a one-sample plot has its sample in the middle. A steady signal (minimum equal to
/// maximum) spans nothing, so its value is drawn at mid-height of a window from the value less 1 to the value
/// plus 1, and any other value at its height there. Without a minimum or a maximum (NaN) no value has a
/// place. Statistics that are starting values, no signal, are taken as they are (equal ones make the window
/// refused, and points are then plot-area pixels).
///
/// The screen's coordinates are 16-bit: a value far beyond the window maps nowhere near its place. So a line
/// drawn to or from one is drawn only as far as the screen reaches (`partWithinReach`), which puts it off the
/// plot on the value's own side, and such a value alone is not drawn.
class PlotScale {
 public:
  /// `lastNumber`: the sample at the right edge.
  PlotScale(const ResultsHeader& header, StatisticsOrigin statistics, std::int32_t lastNumber);

  GraphPoint lowCorner() const { return low_; }
  GraphPoint highCorner() const { return high_; }
  std::int32_t lastNumber() const { return lastNumber_; }
  /// The only sample of the plot is drawn as a mark, so that it is seen.
  bool marksTheOnlyReading() const { return lastNumber_ == 1; }
  /// Each value that has a place is its own y.
  bool placesValuesAsTheyAre() const { return placed_ == Placed::asTheyAre; }

  /// The world y of a value; none for a NaN, or where no value has a place.
  std::optional<float> y(float value) const;

  /// Whether the world y maps within the reach of the screen's coordinates; every y does while the window is
  /// off.
  bool withinReach(float y) const { return !bounded_ || (y >= lowestPlaced_ && y <= highestPlaced_); }
  /// The part of the line from `from` to `to` (world points) whose y lies within reach; none when the line
  /// keeps beyond it on one side.
  std::optional<std::pair<GraphPoint, GraphPoint>> partWithinReach(GraphPoint from, GraphPoint to) const;

  /// The values the labels beside the plot give its bottom and top.
  float lowLabel() const { return lowLabel_; }
  float highLabel() const { return highLabel_; }

 private:
  enum class Placed { asTheyAre, aroundTheSteadyValue, nothing };

  float steady_;
  std::int32_t lastNumber_;
  float lowLabel_;
  float highLabel_;
  /// While the window is on: the world y range beyond which no value is placed.
  bool bounded_ = false;
  double lowestPlaced_ = 0;
  double highestPlaced_ = 0;
  GraphPoint low_;
  GraphPoint high_;
  Placed placed_ = Placed::asTheyAre;
};

/// How the steps of a picture run: on the main thread as the program's steps with its trap; on a thread of
/// its own as a guard that drops a step's numbered error.
class PictureSteps {
 public:
  virtual ~PictureSteps() = default;
  virtual void step(const std::function<void()>& action,
                    std::source_location where = std::source_location::current()) = 0;
  /// A step that draws: while the text screen is shown it fails with 5 at once.
  virtual void drawingStep(const GraphicsScreen& screen, const std::function<void()>& action,
                           std::source_location where = std::source_location::current()) = 0;
};

/// The plot screen of `header` placed by `scale`, up to the key wait: the graphics screen, the framed plot
/// area and its window, the line that `drawReadings` draws, the dashed mean, the labels and the summary
/// panel.
void drawPlotScreen(PictureSteps& steps, Console& console, GraphicsScreen& screen,
                    const ResultsHeader& header, const PlotScale& scale,
                    const std::function<void()>& drawReadings);

}  // namespace mevrak
