// Any bytes as a results file: the reader gives values or numbered errors,
// never a crash, a hang or memory that grows with the file; and the graph
// view draws it into the frame buffer and returns to the text screen, in a
// time bounded by the file's size whatever count its header holds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/error_line.h"
#include "core/fake_file_system.h"
#include "core/fake_tick_clock.h"
#include "core/program.h"
#include "core/stop_signals.h"
#include "core/test_kit.h"
#include "core/wall_clock.h"
#include "graph/fake_graphics_display.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"
#include "graph/results_reader.h"
#include "graph/screen_switch.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"
#include "text/console.h"
#include "text/console_fakes.h"

namespace mevrak {
namespace {

class StillWallClock : public WallClock {
 public:
  LocalTime now() override { return {}; }
};

class NoWait : public LoopWaiter {
 public:
  void waitForEvent() override {}
  void waitForEventOr(int) override {}
  void waitForEventUntil(std::uint64_t) override {}
};

/// A program over fakes, built once for the whole run.
struct FuzzProgram {
  FuzzProgram() {
    control.installTrap();
    program.info.version = "0.96";
    // No key will come: each graph's wait ends at once.
    keys.endInput();
    // What the graph view says of each file would drown the fuzzer's own lines.
    setErrorLineWriter([](std::string_view) {});
  }
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  FakeScreen screen;
  GraphicsScreen graphics;
  FakeGraphicsDisplay display;
  ScreenSwitch screens{screen, graphics, display};
  FakeRedirectedOutput output;
  FakeKeyboard keys{FakeKeyboard::Source::redirected};
  Console console{screens, keys, &output};
  SampleTimer timer;
  RecordingEnd end;
  ManualStopSignals stopSignals;
  RunControl control{timer, end, stopSignals};
  StillWallClock wallClock;
  NoWait waiter;
  FakeFileSystem files;
  Program program{control, timer, clock, console, line, wallClock, waiter, files};
  GraphView view{graphics, display};
};

void require(bool holds) {
  if (!holds) std::abort();
}

bool isReadError(int number) {
  return number == 0 || number == error::inputPastEnd || number == error::typeMismatch ||
         number == error::overflow;
}

void readWhole(Program& program, FileSystem& files) {
  ResultsReader reader(program, files);
  reader.openResults();
  require(reader.isOpen());
  for (HeaderStep step : {HeaderStep::identity, HeaderStep::times, HeaderStep::counts, HeaderStep::statistics,
                          HeaderStep::settings, HeaderStep::reserved}) {
    require(isReadError(errorOf([&] { reader.readHeader(step); })));
  }
  const ResultsHeader& header = reader.header();
  for (const std::string* text : {&header.version, &header.instrumentId, &header.startDate, &header.startTime,
                                  &header.stopDate, &header.stopTime, &header.dmmSettings}) {
    require(text->size() <= ResultsReader::kLongestText);
  }
  // Every reading line holds at least one byte: the readings end within the file.
  std::int64_t count = std::max<std::int64_t>(header.sampleCount, 1);
  for (std::int64_t x = 1; x <= count; ++x) {
    float before = reader.reading();
    std::int64_t lines = reader.readingLines();
    int number = errorOf([&] { reader.readNext(); });
    require(isReadError(number));
    // A number, or NaN for a failed reading; never an infinity.
    require(!std::isinf(reader.reading()));
    if (number != 0)
      require(reader.reading() == before || (std::isnan(reader.reading()) && std::isnan(before)));
    if (number == error::inputPastEnd) {
      // The end of data stays the end: nothing more is read.
      require(reader.pastEnd() && reader.noMoreReadings() && reader.readingLines() == lines);
      require(errorOf([&] { reader.readNext(); }) == error::inputPastEnd);
      break;
    }
    require(reader.readingLines() == lines + 1);
  }
  int channel = reader.resultsChannel();
  reader.closeResults();
  require(!reader.isOpen() && !program.channels.isOpen(channel));
}

}  // namespace
}  // namespace mevrak

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevrak;
  static FuzzProgram* fuzz = new FuzzProgram;
  FakeFileSystem& files = fuzz->files;
  files.files.clear();
  files.files["MEVRAK.TXT"].assign(reinterpret_cast<const char*>(data), size);
  readWhole(fuzz->program, files);
  require(files.openHandles == 0);
  // The graph draws no more readings than the file holds, whatever its count.
  showGraph(fuzz->program, fuzz->view);
  require(fuzz->console.screenMode() == ScreenMode::text);
  require(files.openHandles == 0);
  return 0;
}
