#include "acquire/sampling_step.h"

#include <limits>
#include <optional>
#include <string>

#include "core/program.h"
#include "link/serial_line.h"
#include "results/results_file.h"
#include "text/console.h"
#include "text/number_format.h"

namespace mevrak {

namespace {

constexpr int kProgressRestColumn = 30;

}  // namespace

void samplingStep(Program& program) {
  SampleStats& stats = program.stats;
  float& reading = program.reading;
  std::string reply;
  std::string valueText;
  // A reading the sample file does not hold is in no count and no statistic.
  const SampleStats before = stats;
  bool kept = false;

  program.step([&] { program.line.sendCommand("DMM:VAL?"); });
  program.step([&] { reply = program.line.readReply(); });
  program.step([&] { reading = toReal32(textToNumber(reply)); });
  program.step([&] {
    if (reading < stats.minValue) stats.minValue = reading;
  });
  program.step([&] {
    if (reading > stats.maxValue) stats.maxValue = reading;
  });
  program.step([&] { stats.sumValue = toReal32(static_cast<double>(stats.sumValue) + reading); });
  program.step([&] { valueText = leftTrim(numberText(reading, NumberKind::Real32)); });
  program.step([&] {
    writeSampleLine(program, reading);
    kept = true;
  });
  program.step([&] { program.console.setCursor(std::nullopt, 1); });
  program.step([&] {
    if (!kept) {
      stats = before;
      ++program.readingsNotKept;
      return;
    }
    if (stats.sampleCount == std::numeric_limits<std::int32_t>::max()) raiseError(error::overflow);
    ++stats.sampleCount;
  });
  program.step([&] {
    if (!kept) return;
    program.console.printNumber(stats.sampleCount, NumberKind::Int32, Separator::zone);
    program.console.printItem(valueText, Separator::zone);
    program.console.tabTo(kProgressRestColumn);
    program.console.printItem("", Separator::none);
  });
  program.step([&] {
    // The limit counts the readings taken, kept or not.
    if (std::int64_t{stats.sampleCount} + program.readingsNotKept >= program.options.sampleLimit)
      program.stopRequested = true;
  });
}

}  // namespace mevrak
