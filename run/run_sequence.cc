#include "run/run_sequence.h"

#include <cstdio>

#include "acquire/logging_run.h"
#include "acquire/sampling_step.h"
#include "core/error_line.h"
#include "core/program.h"
#include "graph/plot_screen.h"
#include "link/instrument_dialogue.h"
#include "results/reading_log.h"
#include "results/results_file.h"
#include "run/options.h"
#include "text/console.h"

namespace mevrak {

namespace {

inline constexpr const char* kVersion = "0.96";

/// Reads the options; "-?" or "-H" prints the usage text and ends here.
void readOptionsStep(Program& program, const std::vector<std::string>& arguments) {
  std::string commandText = commandTextFrom(arguments);
  if (wantsUsage(commandText)) {
    for (const std::string& line : usageLines(program.info.version)) {
      program.step([&] { program.console.printLine(line); });
    }
    program.step([&] { program.control.endProgram(); });
  }
  program.options = readOptions(commandText);
}

/// The timer stays unarmed and the run waits for a key; the user hears why.
void reportRefusedInterval(std::int32_t intervalSeconds) {
  writeErrorLine("mevrak: sampling interval " + std::to_string(intervalSeconds) +
                 " s refused (1 to 86,400 s); no reading will be taken");
}

}  // namespace

void runSequence(Program& program, GraphView& graph, const std::vector<std::string>& arguments) {
  const RunOptions& options = program.options;
  program.step([&] { program.control.resetEventDelivery(); });
  program.step([&] { program.info.version = kVersion; });
  program.step([&] { readOptionsStep(program, arguments); });
  program.step([&] { program.control.installTrap(); });
  program.step(
      [&] { armSampleTimer(program.timer, options.intervalSeconds, [&program] { samplingStep(program); }); });
  program.step([&] {
    if (!program.timer.handler && !options.graphOnly) reportRefusedInterval(options.intervalSeconds);
  });
  program.step([&] {
    if (!options.graphOnly) return;
    program.step([&] { showGraph(program, graph); });
    program.step([&] { program.control.endProgram(); });
  });
  program.step([&] { program.control.setStopSignalMode(StopSignalMode::endBeforeLogging); });
  program.step([&] { holdRunFiles(program); });
  program.step([&] { removeOldResults(program); });
  program.step([&] { openReadingLog(program); });
  program.step([&] { setUpInstrument(program); });
  program.step([&] { runLogging(program); });
  program.step([&] { writeResultsFile(program); });
  program.step([&] { program.control.setStopSignalMode(StopSignalMode::endProgram); });
  program.step([&] { closeSerialLine(program); });
  program.step([&] {
    if (options.graphAfter) showGraph(program, graph);
  });
  program.control.stepBoundary();
  program.control.endProgram();
}

}  // namespace mevrak
