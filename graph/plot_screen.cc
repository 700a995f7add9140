#include "graph/plot_screen.h"

#include <cstdint>
#include <string>

#include "core/program.h"
#include "graph/graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/results_reader.h"
#include "text/console.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr ScreenPixel kPlotTopLeft{1, 1};
constexpr ScreenPixel kPlotBottomRight{540, 380};
/// The mean line: 4-pixel dashes every 16 pixels.
constexpr std::uint16_t kMeanStyle = 0x00F0;
constexpr int kLabelColumn = 69;
constexpr int kMaximumRow = 1;
constexpr int kMinimumRow = 24;
constexpr int kAxisRow = 25;
constexpr int kPanelRow = 26;
constexpr int kMiddleColumn = 27;
constexpr int kRightColumn = 50;

std::string real32Text(float value) { return numberText(value, NumberKind::Real32); }

/// The run's duration in seconds: sample count times interval, an Int32
/// that keeps its low 32 bits when the product does not fit.
std::int32_t durationSeconds(const ResultsHeader& header) {
  auto product = static_cast<std::uint64_t>(static_cast<std::int64_t>(header.sampleCount) *
                                            static_cast<std::int64_t>(header.intervalSeconds));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(product));
}

void drawReadings(Program& program, GraphView& view, ResultsReader& reader) {
  const ResultsHeader& header = reader.header();
  reader.readReading();
  program.step([&] { view.screen.plotPoint({1, reader.reading()}); });
  std::int32_t last = header.sampleCount;
  std::int32_t x = 2;
  bool more = x <= last;
  while (more) {
    reader.readReading();
    program.step([&] {
      view.screen.lineTo({static_cast<float>(x), reader.reading()}, colour::none, solidStyle);
    });
    program.step([&] {
      ++x;
      more = x <= last;
    });
  }
}

void printPanel(Program& program, const ResultsHeader& header) {
  Console& console = program.console;
  program.step([&] {
    console.printItem("Start date : " + header.startDate, Separator::none);
    console.tabTo(kMiddleColumn);
    console.printItem("Min   :" + real32Text(header.minValue), Separator::none);
    console.tabTo(kRightColumn);
    console.printItem("# of samples    :", Separator::none);
    console.printItem(numberText(header.sampleCount, NumberKind::Int32), Separator::none);
  });
  program.step([&] {
    console.printItem("Start time : " + header.startTime, Separator::none);
    console.tabTo(kMiddleColumn);
    console.printItem("Mean  :" + real32Text(header.meanValue), Separator::none);
    console.tabTo(kRightColumn);
    console.printItem("Sample interval :", Separator::none);
    console.printItem(numberText(header.intervalSeconds, NumberKind::Int32), Separator::none);
    console.printItem(" sec", Separator::none);
  });
  program.step([&] {
    console.printItem("Stop date  : " + header.stopDate, Separator::none);
    console.tabTo(kMiddleColumn);
    console.printItem("Max   :" + real32Text(header.maxValue), Separator::lineEnd);
  });
  program.step([&] {
    console.printItem("Stop time  : " + header.stopTime, Separator::none);
    console.tabTo(kMiddleColumn);
    console.printItem("Instr : " + header.instrumentId, Separator::none);
  });
}

/// A key on the keyboard or in the display, a closed window, or the end of
/// input (no key will come) ends the wait. Between looks it blocks.
void waitForKey(Program& program, GraphView& view) {
  program.step([&] {
    if (program.console.screenMode() == ScreenMode::graphics) view.display.present(view.screen);
  });
  bool keyCame = false;
  while (!keyCame) {
    program.step([&] { keyCame = !program.console.pollKey().empty() || program.console.keysEnded(); });
    program.step([&] {
      if (!keyCame) keyCame = view.display.takeInput() != DisplayInput::none;
    });
    program.step([&] {
      if (!keyCame) program.waiter.waitForEventOr(view.display.inputDescriptor());
    });
  }
}

}  // namespace

void showGraph(Program& program, GraphView& view) {
  ResultsReader reader(program, program.files);
  const ResultsHeader& header = reader.header();
  Console& console = program.console;
  GraphicsScreen& screen = view.screen;

  reader.openResults();
  reader.readResultsHeader();
  program.step([&] { console.setScreenMode(ScreenMode::graphics); });
  program.step([&] { screen.setViewport(kPlotTopLeft, kPlotBottomRight, colour::none, colour::lightGrey); });
  program.step([&] {
    screen.setWindow({1, header.minValue}, {static_cast<float>(header.sampleCount), header.maxValue});
  });
  drawReadings(program, view, reader);
  reader.closeResults();
  program.step([&] {
    float last = static_cast<float>(header.sampleCount);
    screen.drawLine({1, header.meanValue}, {last, header.meanValue}, colour::none, kMeanStyle);
  });
  program.step([&] {
    console.setCursor(kMaximumRow, kLabelColumn);
    console.printNumber(header.maxValue, NumberKind::Real32, Separator::none);
  });
  program.step([&] {
    console.setCursor(kMinimumRow, kLabelColumn);
    console.printNumber(header.minValue, NumberKind::Real32, Separator::none);
  });
  program.step([&] {
    console.setCursor(kAxisRow, 1);
    console.printItem("1", Separator::none);
  });
  program.step([&] {
    console.setCursor(kAxisRow, 30);
    console.printItem("seconds", Separator::none);
  });
  program.step([&] {
    console.setCursor(kAxisRow, 64);
    console.printItem(pictureText("#####", durationSeconds(header), NumberKind::Int32), Separator::none);
  });
  program.step([&] { console.setCursor(kPanelRow, 1); });
  printPanel(program, header);
  waitForKey(program, view);
  program.step([&] { console.setScreenMode(ScreenMode::text); });
}

}  // namespace mevrak
