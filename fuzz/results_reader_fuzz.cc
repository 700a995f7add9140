// Any bytes as a results file: the reader gives values or numbered errors, never a crash, a hang or memory
// that grows with the file; and the graph view draws it into the frame buffer and returns to the text screen,
// in a time bounded by the file's size whatever count its header holds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/error_line.h"
#include "core/fake_file_system.h"
#include "core/program.h"
#include "core/test_kit.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"
#include "graph/results_reader.h"
#include "tests/kit/fake_program.h"

namespace mevrak {
namespace {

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
  static FakeProgram* fuzz = new FakeProgram;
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
